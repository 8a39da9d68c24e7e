#include "GangView.h"

#include "Endings.h"
#include "GangChart.h"
#include "GangNotices.h"
#include "RawNames.h"
#include "RowLook.h"
#include "RunBeginning.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
namespace {

const char kJournalName[] = "simple-upload-journal.csv";
// A cancelled run ends at its next wait; the flash-write wait looks every 2.5 s.
constexpr int kCancelWaitMs = 20000;
constexpr int kClockMs = 1000;
constexpr int kJournalRetryMs = 5000;
constexpr int kImageLookTicks = 2;  // the image is looked at every other second
// Room above and below the state's text in a row.
constexpr int kRowPadding = 14;

enum TColumn { colDevice, colDescription, colGauge, colState, colTime, colImage, colLast, colActions, kColumns };

QString DefaultJournal(const QString &folder) { return QDir(folder).filePath(QString::fromLatin1(kJournalName)); }

QTableWidgetItem *Cell(QTableWidget *table, int row, int column) {
    auto *item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->setItem(row, column, item);
    return item;
}

// The lines above the rows that tell of the job, and the empty view's words.
QFont NoticeFont(QFont font) {
    font.setPixelSize(16);
    return font;
}

// A warning band's text is at the states' size, `pixels`.
void Put(QLabel *label, const TNotice &notice, int pixels) {
    label->setStyleSheet(notice.band ? notice.style + QStringLiteral("; font-size: %1px").arg(pixels) : notice.style);
    label->setText(notice.text);
    if (notice.toolTip)
        label->setToolTip(*notice.toolTip);
}

}  // namespace

QString GangChildProgram() {
    const QString stand_in = qEnvironmentVariable("SIMPLE_UPLOAD_GANG_CHILD");
    return stand_in.isEmpty() ? QCoreApplication::applicationFilePath() : stand_in;
}

TGangView::TGangView(TGangOptions options, QWidget *parent)
    : QWidget(parent), options_(std::move(options)), folder_(options_.folder) {
    if (options_.portGlobs.isEmpty())
        options_.portGlobs = DefaultPortGlobs();
    if (options_.child.program.isEmpty())
        options_.child.program = GangChildProgram();
    if (options_.child.arguments.isEmpty())
        options_.child.arguments = GangRunArguments();
    child_ = options_.child;
    child_.arguments << QStringLiteral("--timeout") << QString::number(options_.timeoutSeconds);
    OpenJournal();
    statePixels_ = TwoMetrePixels(font());

    ShowTitle();
    QLayout *header = BuildHeader();
    QWidget *rows = BuildRows();
    QWidget *imageBand = BuildImageBand();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(imageBand);
    layout->addWidget(journalNotice_);
    layout->addWidget(benchNotice_);
    layout->addWidget(rows, 1);
    // Most of a line PC's screen: the rows are meant to be read from a distance.
    resize(screen()->availableSize().boundedTo(QSize(1880, 1000)));

    ReadShiftSoFar();
    CheckFolder();
    StartWatching();
}

void TGangView::OpenJournal() {
    journal_ = OpenRunRecord(options_.journal.isEmpty() ? DefaultJournal(folder_) : options_.journal);
    // CSV lines an earlier view closed on before it could write them go first.
    journal_->TakeKept();
    if (!options_.station.isEmpty())
        journal_->SetStation(options_.station);
    // Runs an earlier view (or this PC) left begun and never recorded are on
    // record before the shift's figures are read: their boards show them.
    RecordUnended();
    // Rows left in the spool by earlier runs go now; the view never waits on them.
    journal_->SendInBackground();
    // Only an image the production line approved runs; its database is asked
    // on a thread of the watch's own, and the answer comes back here.
    if (const QString database = journal_->ProductionLineDatabase(); !database.isEmpty())
        approval_ = std::make_unique<TApprovalWatch>(
            database, [this](const QString &sha256, const TApprovalCheck &check) {
                QMetaObject::invokeMethod(
                    this, [this, sha256, check] { ApprovalAnswered(sha256, check); }, Qt::QueuedConnection);
            });
}

void TGangView::RecordUnended() {
    QString error;
    const int recorded = journal_->RecordUnended(&error);
    if (recorded > 0)
        std::fprintf(stderr, "upload: journal %s: %d run(s) begun and never ended are on record now (%s)\n",
                     qPrintable(ShowName(journal_->Shown())), recorded, EndingText(TEnding::NeverEnded).c_str());
    if (!error.isEmpty())
        std::fprintf(stderr, "upload: %s\n", qPrintable(error));
}

QLayout *TGangView::BuildControls() {
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Folder:")));
    folderEdit_ = new QLineEdit(ShowName(folder_));
    folderEdit_->setMinimumWidth(180);
    top->addWidget(folderEdit_, 1);
    auto *choose = new QPushButton(QStringLiteral("Choose..."));
    top->addWidget(choose);
    startAll_ = new QPushButton(QStringLiteral("Start all"));
    startAll_->setShortcut(QKeySequence(Qt::Key_F5));
    startAll_->setToolTip(QStringLiteral("Start every board present that has not run since it was plugged in (F5)"));
    cancelAll_ = new QPushButton(QStringLiteral("Cancel all"));
    cancelAll_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    cancelAll_->setToolTip(QStringLiteral("Cancel every run going (Shift+F5)"));
    clearRemoved_ = new QPushButton(QStringLiteral("Clear all removed"));
    clearRemoved_->setToolTip(QStringLiteral("Take away the rows of boards that have gone"));
    top->addWidget(startAll_);
    top->addWidget(cancelAll_);
    top->addWidget(clearRemoved_);
    autoStart_ = new QCheckBox(QStringLiteral("Start when a device appears"));
    autoStart_->setChecked(options_.autoStart);
    top->addWidget(autoStart_);

    // Connected after the switch is set to the options' choice, so setting it starts nothing.
    connect(folderEdit_, &QLineEdit::editingFinished, this, [this] {
        if (folderEdit_->text() != ShowName(folder_))
            SetFolder(folderEdit_->text());
    });
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder with simple.dat"), folder_);
        if (!folder.isEmpty())
            SetFolder(folder);
    });
    connect(startAll_, &QPushButton::clicked, this, &TGangView::StartAll);
    connect(cancelAll_, &QPushButton::clicked, this, &TGangView::CancelAll);
    connect(clearRemoved_, &QPushButton::clicked, this, &TGangView::ClearRemoved);
    connect(autoStart_, &QCheckBox::toggled, this, &TGangView::SetAutoStart);
    return top;
}

QLayout *TGangView::BuildHeader() {
    QLayout *controls = BuildControls();
    jobNotice_ = new QLabel;
    jobNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    jobNotice_->setFont(NoticeFont(jobNotice_->font()));
    jobNotice_->setWordWrap(true);
    journalNotice_ = new QLabel;
    journalNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    waitingNotice_ = new QLabel;
    waitingNotice_->setFont(NoticeFont(waitingNotice_->font()));
    waitingNotice_->setStyleSheet(QString::fromLatin1(kAmberText));
    // Every board on the bench has finished: the worker may take them off.
    benchNotice_ = new QLabel;
    benchNotice_->setFont(StateFont());
    benchNotice_->setStyleSheet(QStringLiteral("color: #1b7a32"));
    benchNotice_->hide();
    counters_ = new QLabel;
    counters_->setFont(StateFont());
    chart_ = new TFailureChart;

    auto *heading = new QVBoxLayout;
    heading->addLayout(controls);
    heading->addWidget(jobNotice_);
    heading->addWidget(waitingNotice_);
    heading->addWidget(counters_);
    heading->addStretch(1);
    auto *header = new QHBoxLayout;
    header->addLayout(heading, 1);
    header->addWidget(chart_);
    return header;
}

QWidget *TGangView::BuildRows() {
    table_ = new QTableWidget(0, kColumns);
    table_->setHorizontalHeaderLabels({QStringLiteral("Device"), QStringLiteral("Description"),
                                       QStringLiteral("Progress"), QStringLiteral("State"),
                                       QStringLiteral("Time"), QStringLiteral("Image"), QStringLiteral("Last log line"),
                                       QString()});
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(StateFont()).height() + kRowPadding);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->horizontalHeader()->setSectionResizeMode(colLast, QHeaderView::Stretch);
    // The state first: room for "No. 1064: not flashed: port would not open" at its size.
    table_->setColumnWidth(colDevice, 250);
    table_->setColumnWidth(colDescription, 120);
    table_->setColumnWidth(colGauge, 190);
    table_->setColumnWidth(colState, 830);
    table_->setColumnWidth(colTime, 70);
    table_->setColumnWidth(colImage, 100);
    table_->setColumnWidth(colActions, 190);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (QTableWidgetItem *item = table_->item(row, colDevice))
            ShowLog(item->data(Qt::UserRole).toString());
    });
    empty_ = new QLabel;
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(NoticeFont(empty_->font()));
    empty_->setWordWrap(true);
    empty_->setText(QStringLiteral("No device yet. Watching for: %1")
                        .arg(ShowName(options_.portGlobs.join(QStringLiteral("  ")))));

    auto *rows = new QWidget;
    rowsOrEmpty_ = new QStackedLayout(rows);
    rowsOrEmpty_->addWidget(empty_);
    rowsOrEmpty_->addWidget(table_);
    return rows;
}

QWidget *TGangView::BuildImageBand() {
    // The image replaced under its name: a band across the view until the worker accepts it.
    imageBand_ = new QWidget;
    imageBand_->setStyleSheet(BandStyle(kRedBand, statePixels_));
    auto *imageBox = new QHBoxLayout(imageBand_);
    imageNotice_ = new QLabel;
    imageNotice_->setWordWrap(true);
    imageNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *accept = new QPushButton(QStringLiteral("Use the new image"));
    accept->setStyleSheet(QStringLiteral("background: white; color: black; font-size: 18px; padding: 6px"));
    imageBox->addWidget(imageNotice_, 1);
    imageBox->addWidget(accept);
    imageBand_->hide();
    connect(accept, &QPushButton::clicked, this, &TGangView::AcceptImage);
    return imageBand_;
}

void TGangView::ReadShiftSoFar() {
    // The shift's figures so far, from the journal, so a restart keeps them:
    // a file's at once, a database's once the sending thread has read them.
    journalProblem_ = journal_->Problem();
    if (journalProblem_.isEmpty()) {
        QList<TJournalEntry> history;
        journal_->ReadHistory(QDateTime::currentDateTime());
        historyPending_ = !journal_->TakeHistory(&history);
        if (!historyPending_)
            CountAgain(history);
    }
}

void TGangView::StartWatching() {
    scan_.setInterval(options_.scanMs);
    connect(&scan_, &QTimer::timeout, this, &TGangView::Scan);
    clock_.setInterval(kClockMs);
    connect(&clock_, &QTimer::timeout, this, &TGangView::Tick);
    journalRetry_.setInterval(kJournalRetryMs);
    connect(&journalRetry_, &QTimer::timeout, this, &TGangView::FlushJournal);
    ShowCounters();
    chart_->Show(shift_.FailuresByReason(), shift_.FailuresByPort());
    // A file's waiting CSV lines go in now; a database's rows go with the sending thread.
    if (journal_->Waiting() > 0 && !journal_->SentInBackground())
        FlushJournal();
    ShowJournal();
    Scan();
    opening_ = false;
    ShowJob();
    scan_.start();
    clock_.start();
}

TGangView::~TGangView() {
    approval_.reset();  // no answer comes in while the view goes
    scan_.stop();
    CancelAndWait();
    // The record of runs that ended is never lost with the window: kept for
    // the next start, which writes it first.
    QString error;
    if (!journal_->KeepWaiting(&error))
        std::fprintf(stderr, "upload: %s\n", qPrintable(error));
    CloseBeginnings();  // what is left is recorded at the next start, once by its run_id
}

QStringList TGangView::Paths() const {
    QStringList paths;
    for (const auto &[path, row] : rows_)
        paths << path;
    return paths;
}

TGangRun *TGangView::Run(const QString &path) const {
    const auto it = rows_.find(path);
    return it == rows_.end() ? nullptr : it->second.run;
}

bool TGangView::Removed(const QString &path) const {
    const auto it = rows_.find(path);
    return it != rows_.end() && !it->second.present;
}

QString TGangView::StateText(const QString &path) const {
    const auto it = rows_.find(path);
    return it == rows_.end() ? QString() : Shown(it->second).state;
}

int TGangView::RunningCount() const {
    int n = 0;
    for (const auto &[path, row] : rows_)
        n += row.run->IsRunning();
    return n;
}

int TGangView::WaitingCount() const {
    int n = 0;
    for (const auto &[path, row] : rows_)
        n += row.waiting;
    return n;
}

QString TGangView::JournalNotice() const { return journalNotice_->isHidden() ? QString() : journalNotice_->text(); }

bool TGangView::AutoStart() const { return autoStart_->isChecked(); }

void TGangView::SetFolder(const QString &folder) {
    folder_ = QDir(folder).absolutePath();
    accepted_ = TJobFolder();  // another folder chosen is its image chosen
    if (folderEdit_->text() != ShowName(folder_))
        folderEdit_->setText(ShowName(folder_));
    if (options_.journal.isEmpty()) {
        journal_->SetPath(DefaultJournal(folder_));
        journalProblem_ = journal_->Problem();
    }
    // With the switch on, the boards that could not start on the old folder go now.
    if (CheckFolder() && AutoStart() && !closing_)
        StartIdle();
    ShowJournal();
}

void TGangView::StartIdle() {
    // Asked from an approval's answer too: the folder is looked at first, so
    // an image replaced since the last look stops them.
    if (!CheckFolder())
        return;
    for (auto &[path, row] : rows_)
        if (row.present && !row.waiting && row.run->State() == TGangRun::Idle)
            StartOn(row);
}

bool TGangView::CheckFolder() {
    job_ = CheckJobFolder(folder_);
    // The first image seen is the one shown and sent; another in its place
    // waits for the worker's word.
    if (job_.problem.isEmpty() && accepted_.sha256.isEmpty())
        accepted_ = job_;
    if (approval_)
        approval_->Look(job_.problem.isEmpty() ? job_.sha256 : QString());
    ShowJob();
    for (auto &[path, row] : rows_)
        ShowRow(row);
    return job_.problem.isEmpty() && !ImageChanged() && ImageApproved();
}

QString TGangView::ImageNotice() const { return imageBand_->isHidden() ? QString() : imageNotice_->text(); }

void TGangView::AcceptImage() {
    accepted_ = TJobFolder();
    if (!CheckFolder() || closing_)
        return;
    // The boards that waited for the image go now.
    if (AutoStart())
        StartIdle();
}

bool TGangView::ImageApproved() const {
    return !approval_ || (approvalSha256_ == job_.sha256 && approvalCheck_.Allows());
}

void TGangView::ApprovalAnswered(const QString &sha256, const TApprovalCheck &check) {
    const bool before = ImageApproved();
    const bool back = DatabaseAnswered(check) && !databaseAnswered_;
    databaseAnswered_ = DatabaseAnswered(check);
    approvalSha256_ = sha256;
    approvalCheck_ = check;
    ShowJob();
    for (auto &[path, row] : rows_)
        ShowRow(row);
    // Approved meanwhile: with the switch on, the boards that waited for it go now.
    if (!before && ImageApproved() && job_.problem.isEmpty() && AutoStart() && !closing_)
        StartIdle();
    // The database back: with the switch on, the boards that got no number
    // while it was away go now, as boards that never ran.
    if (back && AutoStart() && !closing_ && CheckFolder())
        for (auto &[path, row] : rows_)
            if (StartsWithTheDatabaseBack(Facts(row), row.run->Restored()))
                StartOn(row);
}

QString TGangView::JobNotice() const { return jobNotice_->text(); }

void TGangView::SetAutoStart(bool on) {
    if (autoStart_->isChecked() != on)
        autoStart_->setChecked(on);  // comes back here through toggled
    if (!on || closing_ || !CheckFolder())
        return;
    // Switched on with boards already there: those not run yet go now.
    for (auto &[path, row] : rows_)
        if (row.present && row.run->State() == TGangRun::Idle)
            StartOn(row);
}

void TGangView::StartAll() {
    if (closing_ || !CheckFolder())
        return;
    // Only boards that have not run on this plugging: one that passed keeps
    // its one number, and a failed one is started again by its own Start.
    for (auto &[path, row] : rows_)
        if (row.present && NotRunYet(row))
            StartOn(row);
    ShowJob();
}

bool TGangView::NotRunYet(const TRowView &row) {
    // No number, no run: the board was never touched.
    return row.waiting || row.run->State() == TGangRun::Idle || row.run->State() == TGangRun::NotStarted;
}

bool TGangView::CanStart() const {
    return !closing_ && job_.problem.isEmpty() && !accepted_.sha256.isEmpty() && !ImageChanged() && ImageApproved();
}

void TGangView::CancelAll() {
    for (auto &[path, row] : rows_)
        row.run->Cancel();
}

void TGangView::StartRow(const QString &path) {
    const auto it = rows_.find(path);
    if (it == rows_.end() || !it->second.present || closing_ || !CheckFolder())
        return;
    // A board that passed carries its firmware and its number: flashed
    // again only when the worker says so, knowing when and with which.
    const TGangRun &run = *it->second.run;
    if (run.State() == TGangRun::Passed && !run.IsRunning()) {
        const QString question =
            QStringLiteral("%1 passed%2%3. Flash it again?%4")
                .arg(ShowName(run.Device().Name()),
                     run.EndedAt().isValid() ? QStringLiteral(" at ") + run.EndedAt().toString(QStringLiteral("HH:mm:ss"))
                                             : QString(),
                     run.Serial().isEmpty() ? QString() : QStringLiteral(" with No. %1").arg(run.Serial()),
                     run.Serial().isEmpty() ? QString() : QStringLiteral(" It gets a new number."));
        const bool yes = ConfirmRestart ? ConfirmRestart(question)
                                        : QMessageBox::question(this, windowTitle(), question,
                                                                QMessageBox::Yes | QMessageBox::No,
                                                                QMessageBox::No) == QMessageBox::Yes;
        if (!yes || closing_ || rows_.find(path) == rows_.end() || !CheckFolder())
            return;
    }
    StartOn(rows_.at(path));
    ShowJob();
}

void TGangView::StartOn(TRowView &row) {
    // Whatever asks (a device, the switch, an approval, the database back,
    // Start): nothing starts but the image accepted, approved and still there.
    if (row.run->IsRunning() || !CanStart())
        return;
    row.waiting = false;
    ++row.attempt;
    row.runId = NewRunId();
    // The run refuses, before its port opens, any image but the one accepted;
    // it writes its beginning where the view records its row, so that a run
    // this view never hears the end of is still on record.
    TGangChild child = child_;
    child.arguments << QStringLiteral("--expect-sha256") << accepted_.sha256;
    child.arguments << QStringLiteral("--journal")
                    << (journal_->ProductionLineDatabase().isEmpty() ? journal_->AbsolutePath() : journal_->Shown());
    if (!journal_->ProductionLineDatabase().isEmpty() && !options_.station.isEmpty())
        child.arguments << QStringLiteral("--station") << options_.station;
    child.arguments << QStringLiteral("--gang-row")
                    << QStringLiteral("%1:%2:%3").arg(row.runId).arg(row.attempt).arg(row.board);
    row.run->Start(child, folder_);
}

void TGangView::ClearRow(const QString &path) {
    const auto it = rows_.find(path);
    if (it != rows_.end() && !it->second.present && !it->second.run->IsRunning())
        RemoveRow(path);
}

void TGangView::ClearRemoved() {
    for (const QString &path : Paths())
        ClearRow(path);
}

void TGangView::Scan() {
    if (closing_)
        return;
    const QList<TGangDevice> found = MatchDevices(options_.portGlobs, options_.isDevice);

    // Gone, or now another node (unplugged and plugged again, even between
    // two looks and at the same path and device number) or leading to another
    // device (a link re-pointed): the board that was there has gone, for
    // good. Whatever is there next is the next board.
    QHash<QString, const TGangDevice *> byPath;
    for (const TGangDevice &d : found)
        byPath.insert(d.path, &d);
    for (auto &[path, row] : rows_) {
        const TGangDevice *now = byPath.value(path);
        const bool same = now && now->target == row.run->Device().target && now->node == row.run->Device().node;
        if (row.present && !same) {
            row.present = false;
            row.waiting = false;
            ShowRow(row);
        }
    }

    // New boards: on a new port, or on the port of a removed row once its run has ended.
    QList<TGangDevice> fresh;
    for (const TGangDevice &d : found) {
        const auto it = rows_.find(d.path);
        if (it == rows_.end() || (!it->second.present && !it->second.run->IsRunning()))
            fresh << d;
    }
    if (fresh.isEmpty())
        return;
    DescribeDevices(&fresh);
    // Boards there when the view opens wait for Start all: a restarted view
    // must not flash a bench of finished boards again.
    const bool start = AutoStart() && !opening_ && CheckFolder();
    for (const TGangDevice &d : fresh) {
        const auto it = rows_.find(d.path);
        if (it == rows_.end())
            AddRow(d);
        else
            NewBoard(it->second, d);
        TRowView &row = rows_.at(d.path);
        row.waiting = opening_ && AutoStart() && row.run->State() == TGangRun::Idle;
        if (start)
            StartOn(row);
    }
    ShowJob();
}

int TGangView::RowOf(const QString &path) const {
    return int(std::distance(rows_.begin(), rows_.find(path)));
}

void TGangView::AddRow(const TGangDevice &device) {
    TRowView &row = rows_[device.path];
    const int at = RowOf(device.path);
    table_->insertRow(at);
    rowsOrEmpty_->setCurrentWidget(table_);
    row.name = Cell(table_, at, colDevice);
    row.name->setData(Qt::UserRole, device.path);
    row.description = Cell(table_, at, colDescription);
    row.state = Cell(table_, at, colState);
    row.state->setFont(StateFont());
    row.time = Cell(table_, at, colTime);
    row.time->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.last = Cell(table_, at, colLast);
    row.image = Cell(table_, at, colImage);

    row.gaugeCell = new QWidget;
    row.gaugeCell->setAutoFillBackground(true);
    auto *gaugeBox = new QHBoxLayout(row.gaugeCell);
    gaugeBox->setContentsMargins(6, 6, 6, 6);
    row.gauge = new QProgressBar;
    row.gauge->setRange(0, 100);
    gaugeBox->addWidget(row.gauge);
    table_->setCellWidget(at, colGauge, row.gaugeCell);

    row.actions = new QWidget;
    row.actions->setAutoFillBackground(true);
    auto *box = new QHBoxLayout(row.actions);
    box->setContentsMargins(4, 4, 4, 4);
    row.start = new QPushButton(QStringLiteral("Start"));
    auto *log = new QPushButton(QStringLiteral("Log"));
    row.clear = new QPushButton(QStringLiteral("Clear"));
    row.clear->setToolTip(QStringLiteral("Take this removed board's row away"));
    box->addWidget(row.start);
    box->addWidget(log);
    box->addWidget(row.clear);
    table_->setCellWidget(at, colActions, row.actions);

    // Every button knows its row by its port, never by its place.
    const QString path = device.path;
    connect(row.start, &QPushButton::clicked, this, [this, path] { StartRow(path); });
    connect(log, &QPushButton::clicked, this, [this, path] { ShowLog(path); });
    connect(row.clear, &QPushButton::clicked, this, [this, path] { ClearRow(path); });
    NewBoard(row, device);
}

void TGangView::NewBoard(TRowView &row, const TGangDevice &device) {
    if (row.run)
        row.run->deleteLater();  // it may be the run whose signal brought us here
    row.run = new TGangRun(device, this);
    row.present = true;
    row.attempt = 0;
    row.board = BoardOf(device);
    row.name->setText(ShowName(device.Name()));
    row.name->setToolTip(ShowName(device.path + (device.target != device.path ? QStringLiteral(" → ") + device.target : QString())));
    row.description->setText(device.description);
    const QString path = device.path;
    connect(row.run, &TGangRun::Changed, this, [this, path] {
        const auto it = rows_.find(path);
        if (it != rows_.end())
            ShowRow(it->second);
    });
    connect(row.run, &TGangRun::Finished, this, [this, path] { RunFinished(path); });
    Restore(row);
    ShowRow(row);
}

QString TGangView::BoardOf(const TGangDevice &device) {
    // Named by its node, so a restarted view knows a board still attached
    // by the name the journal gave it.
    const QString base = QString::fromLatin1(
        QCryptographicHash::hash(NameBytes(device.target + QLatin1Char('\n') + device.node), QCryptographicHash::Sha256)
            .toHex()
            .left(12));
    const auto variant = [&](int k) { return k == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(k); };
    int k = 1;
    if (opening_) {
        // The latest board the journal knows on this node is the one still there.
        while (shift_.LastRun(variant(k + 1)))
            ++k;
    } else {
        // A node seen before, gone and back (a rig's stand-in, never udev):
        // still the next board.
        while (boards_.contains(variant(k)) || shift_.LastRun(variant(k)))
            ++k;
    }
    boards_.insert(variant(k));
    return variant(k);
}

void TGangView::Restore(TRowView &row) {
    const TJournalEntry *last = shift_.LastRun(row.board);
    if (!last || row.run->State() != TGangRun::Idle)
        return;
    row.run->Restore(*last);
    row.attempt = last->attempt;
    row.waiting = false;
}

void TGangView::CountAgain(const QList<TJournalEntry> &journal) {
    shift_ = TGangShift();
    const QDateTime now = QDateTime::currentDateTime();
    shift_.AddJournal(journal, now);
    for (const TJournalEntry &run : runsHere_)
        shift_.Add(run);
    for (auto &[path, row] : rows_)
        if (row.present) {
            Restore(row);
            ShowRow(row);
        }
}

void TGangView::RemoveRow(const QString &path) {
    const auto it = rows_.find(path);
    if (it == rows_.end())
        return;
    table_->removeRow(RowOf(path));
    if (it->second.logWindow)
        it->second.logWindow->deleteLater();
    it->second.run->deleteLater();
    rows_.erase(it);
    if (rows_.empty())
        rowsOrEmpty_->setCurrentWidget(empty_);
    ShowTitle();
}

TRowFacts TGangView::Facts(const TRowView &row) const {
    TRowJob job;
    job.quietMs = options_.quietMs;
    job.imageChanged = ImageChanged();
    job.folderWrong = !job_.problem.isEmpty();
    job.approved = ImageApproved();
    return RowFactsOf(*row.run, row.present, row.waiting, job);
}

TRowShown TGangView::Shown(const TRowView &row) const { return RowShown(Facts(row)); }

void TGangView::ShowRow(TRowView &row) {
    const TRowShown shown = Shown(row);
    const TLook look = LookOf(shown.tone, {palette().color(QPalette::Base), palette().color(QPalette::Text)});
    const QBrush fill = RowBrush(look);
    for (QTableWidgetItem *item : {row.name, row.description, row.state, row.time, row.image, row.last}) {
        item->setBackground(fill);
        item->setForeground(look.text);
    }
    for (QWidget *cell : {row.gaugeCell, row.actions}) {
        QPalette colours = cell->palette();
        colours.setBrush(QPalette::Window, fill);
        cell->setPalette(colours);
    }
    row.gauge->setValue(shown.gauge);
    row.gauge->setFormat(shown.gaugeFormat);
    row.state->setText(shown.state);
    row.state->setToolTip(shown.stateToolTip);
    row.time->setText(shown.time);
    row.last->setText(shown.last);
    row.last->setToolTip(shown.lastToolTip);
    row.image->setText(shown.image);
    row.image->setToolTip(shown.imageToolTip);
    row.start->setEnabled(shown.canStart);
    row.clear->setEnabled(shown.removed);
    if (row.logWindow && row.logWindow->isVisible())
        row.logWindow->setPlainText(row.run->Log().join(QLatin1Char('\n')));
    ShowTitle();
}

void TGangView::ShowLog(const QString &path) {
    const auto it = rows_.find(path);
    if (it == rows_.end())
        return;
    TRowView &row = it->second;
    if (!row.logWindow) {
        row.logWindow = new QPlainTextEdit(this);
        row.logWindow->setWindowFlag(Qt::Window);
        row.logWindow->setReadOnly(true);
        row.logWindow->setAttribute(Qt::WA_DeleteOnClose);
        row.logWindow->setWindowTitle(QStringLiteral("Log of the last run: ") + ShowName(row.run->Device().Name()));
        row.logWindow->resize(640, 400);
    }
    row.logWindow->setPlainText(row.run->Log().join(QLatin1Char('\n')));
    row.logWindow->show();
    row.logWindow->raise();
}

void TGangView::RunFinished(const QString &path) {
    const auto it = rows_.find(path);
    if (it == rows_.end())
        return;
    const TGangRun &run = *it->second.run;
    TJournalEntry entry;
    entry.when = QDateTime::currentDateTime();
    entry.port = run.Device().path;
    entry.byId = run.Device().byId;
    entry.usbSerial = run.Device().usbSerial;
    entry.image = run.ImageName();
    entry.sha256 = run.ImageSha256();
    entry.serial = run.Serial();
    entry.sentSha256 = run.SentSha256();
    entry.ending = run.RecordedEnding();
    entry.status = run.Status();
    entry.seconds = run.Seconds();
    entry.percent = run.State() == TGangRun::Passed ? 100 : run.Percent();
    entry.block = run.Block();
    entry.blocks = run.Blocks();
    entry.attempt = std::max(1, it->second.attempt);
    entry.board = it->second.board;
    entry.runId = it->second.runId;
    runsHere_ << entry;
    shift_.Add(entry);
    ShowCounters();
    chart_->Show(shift_.FailuresByReason(), shift_.FailuresByPort());
    // The run's beginning, let go of by the run as it ended, is held here
    // until its row is written. Held by another program, it is that one's
    // to record (one that started on this journal meanwhile).
    auto beginning = std::make_unique<TRunBeginning>();
    const TRunBeginning::TTake took = entry.runId.isEmpty()
                                          ? TRunBeginning::Missing
                                          : beginning->Take(journal_->BeginningsFolder(), entry.runId);
    QString error;
    if (took == TRunBeginning::HeldElsewhere) {
        journalProblem_.clear();
    } else if (!journal_->Append(entry, &error)) {
        // The uploads matter more than their record: they go on, and the
        // record waits to be written.
        journalProblem_ = error;
        std::fprintf(stderr, "upload: %s\n", qPrintable(error));
        if (beginning->Held())
            beginnings_.push_back(std::move(beginning));
    } else {
        journalProblem_.clear();
        beginning->Close();
        CloseBeginnings();
    }
    ShowJournal();
    // The next board may be waiting on this port already.
    if (!it->second.present)
        QTimer::singleShot(0, this, &TGangView::Scan);
}

void TGangView::FlushJournal() {
    QString error;
    journalProblem_ = journal_->Flush(&error) ? QString() : error;
    if (journalProblem_.isEmpty())
        CloseBeginnings();
    ShowJournal();
}

void TGangView::CloseBeginnings() {
    if (journal_->HoldsUnsaved())
        return;
    for (const auto &beginning : beginnings_)
        beginning->Close();
    beginnings_.clear();
}

void TGangView::ShowCounters() {
    const double yield = shift_.Yield();
    // Two short lines, at the states' size.
    counters_->setText(QStringLiteral("Passed %1    Failed %2    Cancelled %3\nYield %4    %5 boards/h")
                           .arg(shift_.Passed())
                           .arg(shift_.Failed())
                           .arg(shift_.Cancelled())
                           .arg(yield < 0 ? QStringLiteral("–") : QStringLiteral("%1 %").arg(yield * 100, 0, 'f', 1))
                           .arg(shift_.BoardsPerHour(QDateTime::currentDateTime()), 0, 'f', 0));
}

void TGangView::ShowJob() {
    TApprovalSeen approval;
    approval.asked = approval_ != nullptr;
    approval.approved = ImageApproved();
    approval.sha256 = approvalSha256_;
    approval.check = approvalCheck_;
    // While a new image waits for the worker's word, the line shows the image
    // the runs are still given; the band shows the new one.
    if (ImageChanged())
        Put(jobNotice_, ::JobNotice(accepted_, options_.timeoutSeconds, TApprovalSeen(), journal_->Path()), statePixels_);
    else
        Put(jobNotice_, ::JobNotice(job_, options_.timeoutSeconds, approval, journal_->Path()), statePixels_);
    imageBand_->setVisible(ImageChanged());
    if (ImageChanged())
        imageNotice_->setText(ImageChangedNotice(accepted_, job_));
    const int waiting = WaitingCount();
    waitingNotice_->setVisible(waiting > 0);
    waitingNotice_->setText(WaitingNotice(waiting));
}

void TGangView::ShowJournal() {
    TJournalSeen seen;
    seen.problem = journalProblem_;
    seen.background = journal_->SentInBackground();
    seen.waiting = journal_->Waiting();
    seen.path = journal_->Path();
    if (seen.background) {
        seen.shown = journal_->Shown();
        seen.station = journal_->Station();
        seen.sendProblem = journal_->SendProblem();
        seen.spoolPath = journal_->SpoolPath();
    }
    // The waiting rows are tried again every few seconds while there are any.
    if (journalProblem_.isEmpty() && seen.background) {
        if (seen.waiting > 0 && !journalRetry_.isActive())
            journalRetry_.start();
        if (seen.waiting == 0)
            journalRetry_.stop();
    } else if (journalProblem_.isEmpty()) {
        journalRetry_.stop();
    } else if (seen.waiting > 0) {
        journalRetry_.start();
    }
    Put(journalNotice_, ::JournalNotice(seen), statePixels_);
}

QFont TGangView::StateFont() const {
    QFont state = font();
    state.setPixelSize(statePixels_);
    state.setBold(true);
    return state;
}

void TGangView::ShowTitle() {
    QList<TRowFacts> rows;
    for (const auto &[path, row] : rows_)
        rows << Facts(row);
    const TBench bench = BenchOf(rows);
    setWindowTitle(ViewTitle(journal_->Station(), bench));
    if (benchNotice_) {
        benchNotice_->setText(BenchDoneNotice(bench));
        benchNotice_->setVisible(!benchNotice_->text().isEmpty());
    }
}

void TGangView::Tick() {
    for (auto &[path, row] : rows_)
        if (row.run->IsRunning())
            ShowRow(row);
    // An image replaced mid-shift is noticed before the next board, not by it.
    if (++imageTicks_ % kImageLookTicks == 0 && !closing_)
        CheckFolder();
    QList<TJournalEntry> history;
    if (historyPending_ && journal_->TakeHistory(&history)) {
        historyPending_ = false;
        CountAgain(history);
        chart_->Show(shift_.FailuresByReason(), shift_.FailuresByPort());
        ShowJob();
    } else if (historyPending_ && ++ticks_ % (kJournalRetryMs / kClockMs) == 0) {
        journal_->SendInBackground();  // the database was out of reach: ask again
    }
    ShowCounters();
    // Another run of this user may have sent the spool's rows, or added some.
    if (journal_->SentInBackground())
        ShowJournal();
}

void TGangView::CancelAndWait() {
    QList<QPointer<TGangRun>> going;
    for (auto &[path, row] : rows_)
        if (row.run->IsRunning())
            going << row.run;
    for (const auto &run : going)
        run->Cancel();
    for (const auto &run : going)
        if (run)
            run->WaitOrKill(kCancelWaitMs);
}

void TGangView::CloseWithoutAsking() {
    noAsking_ = true;
    close();
}

void TGangView::closeEvent(QCloseEvent *event) {
    const int running = RunningCount();
    if (running > 0 && !noAsking_) {
        const bool yes = ConfirmClose
                             ? ConfirmClose(running)
                             : QMessageBox::question(this, windowTitle(),
                                                     QStringLiteral("%1 upload(s) are running. Cancel them and "
                                                                    "close?")
                                                         .arg(running),
                                                     QMessageBox::Yes | QMessageBox::No,
                                                     QMessageBox::No) == QMessageBox::Yes;
        if (!yes) {
            event->ignore();
            return;
        }
    }
    closing_ = true;
    scan_.stop();
    CancelAndWait();
    event->accept();
}

#include "GangView.h"

#include "Endings.h"
#include "RawNames.h"
#include "RunBeginning.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedLayout>
#include <QTableWidget>
#include <QValueAxis>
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
// Read from two metres at 1080p: the state in 22 px bold on rows 44 px high.
constexpr int kStatePixels = 22;
constexpr int kRowPixels = 44;
constexpr int kChartBars = 6;  // the endings and ports that failed most

enum TColumn { colDevice, colDescription, colGauge, colState, colTime, colImage, colLast, colActions, kColumns };

// A row's look by its state: background and text. Passed and failed are the
// only green and red; cancelled and removed are neither.
struct TLook {
    QColor background, text;
};
const TLook kRunning{QColor(0xd6, 0xe6, 0xff), Qt::black};
const TLook kPassed{QColor(0x1b, 0x7a, 0x32), Qt::white};
const TLook kFailed{QColor(0xb0, 0x1e, 0x1e), Qt::white};
const TLook kCancelled{QColor(0xf0, 0xc0, 0x40), Qt::black};
const TLook kSilent{QColor(0xff, 0x8c, 0x00), Qt::black};  // a running row whose run has gone quiet
// A removed row keeps its outcome's tone, muted: a failed board that drops
// off stays red to the eye.
const TLook kRemoved{QColor(0xc8, 0xc8, 0xc8), QColor(0x40, 0x40, 0x40)};
const TLook kRemovedPassed{QColor(0xb8, 0xd8, 0xbf), QColor(0x1b, 0x4d, 0x27)};
const TLook kRemovedFailed{QColor(0xe6, 0xb4, 0xb4), QColor(0x7a, 0x12, 0x12)};
const TLook kRemovedCancelled{QColor(0xec, 0xdc, 0xa8), QColor(0x5a, 0x46, 0x00)};
// Warnings that data is at risk: a band across the view at the states' size.
const char kRedBand[] = "background: #b01e1e; color: white; font-weight: bold; font-size: 22px; padding: 6px";
const char kAmberBand[] = "background: #f0c040; color: black; font-weight: bold; font-size: 22px; padding: 6px";

QString DefaultJournal(const QString &folder) { return QDir(folder).filePath(QString::fromLatin1(kJournalName)); }

QTableWidgetItem *Cell(QTableWidget *table, int row, int column) {
    auto *item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->setItem(row, column, item);
    return item;
}

QString ResultText(const TGangRun &run) {
    switch (run.State()) {
    case TGangRun::Idle:
        return QStringLiteral("idle");
    case TGangRun::Running:
        return run.Blocks() > 0 ? QStringLiteral("running, block %1 of %2").arg(run.Block()).arg(run.Blocks())
                                : QStringLiteral("running");
    case TGangRun::Passed:
        return QStringLiteral("passed");
    case TGangRun::Cancelled:
        return QStringLiteral("cancelled");
    case TGangRun::NotStarted:
        // Short enough to read from across the production line; the log says why.
        return run.Status() == ExitCodeOf(TEnding::SerialsUsedUp) ? QStringLiteral("not started: numbers used up")
                                                                  : QStringLiteral("not started: no number");
    case TGangRun::Failed:
        break;
    }
    return QStringLiteral("failed: ") + WorkerReason(run.RowEnding(), int(run.SilentMsAtEnd() / 1000));
}

// The lines above the rows that tell of the job, and the empty view's words.
QFont NoticeFont(QFont font) {
    font.setPixelSize(16);
    return font;
}

QString Minutes(int seconds) {
    return seconds % 60 == 0 ? QStringLiteral("%1 min").arg(seconds / 60) : QStringLiteral("%1 s").arg(seconds);
}

}  // namespace

// Failed runs by ending and by port, side by side: a worn fixture or a bad
// adapter stands out as one port failing more than the others.
class TFailureChart : public QWidget {
public:
    explicit TFailureChart(QWidget *parent = nullptr) : QWidget(parent) {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        for (QChartView *&view : views_) {
            view = new QChartView(new QChart);
            view->setRenderHint(QPainter::Antialiasing);
            view->chart()->legend()->hide();
            view->chart()->setMargins(QMargins(2, 2, 2, 2));
            QFont title = view->chart()->titleFont();
            title.setPixelSize(17);
            title.setBold(true);
            view->chart()->setTitleFont(title);
            view->setMinimumSize(480, 230);
            layout->addWidget(view);
        }
    }
    void Show(const QMap<QString, int> &byEnding, const QMap<QString, int> &byPort) {
        Fill(views_[0]->chart(), QStringLiteral("Failed runs by ending"), byEnding, false);
        Fill(views_[1]->chart(), QStringLiteral("Failed runs by port"), byPort, true);
    }

private:
    static void Fill(QChart *chart, const QString &title, const QMap<QString, int> &counts, bool byPort) {
        chart->removeAllSeries();
        for (QAbstractAxis *axis : chart->axes()) {
            chart->removeAxis(axis);
            delete axis;  // the chart gives it back rather than deleting it
        }
        chart->setTitle(title);
        QList<std::pair<int, QString>> most;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            most.append({it.value(), it.key()});
        std::sort(most.begin(), most.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        most = most.mid(0, kChartBars);
        std::reverse(most.begin(), most.end());  // the most at the top
        auto *set = new QBarSet(title);
        set->setColor(kFailed.background);
        QStringList names;
        int top = 1;
        QStringList all;
        for (const auto &[count, name] : most)
            all << name;
        for (const auto &[count, name] : most) {
            *set << count;
            names << (byPort ? PortLabel(name, all) : ChartReason(name));
            top = std::max(top, count);
        }
        auto *series = new QHorizontalBarSeries;
        series->append(set);
        chart->addSeries(series);
        auto *categories = new QBarCategoryAxis;
        categories->append(names.isEmpty() ? QStringList{QStringLiteral("none yet")} : names);
        auto *values = new QValueAxis;
        values->setRange(0, top);
        values->setTickCount(std::min(top, 5) + 1);
        values->setLabelFormat(QStringLiteral("%d"));
        QFont labels = categories->labelsFont();
        labels.setPixelSize(16);
        categories->setLabelsFont(labels);
        values->setLabelsFont(labels);
        chart->addAxis(categories, Qt::AlignLeft);
        chart->addAxis(values, Qt::AlignBottom);
        series->attachAxis(categories);
        series->attachAxis(values);
    }
  public:
    // The reason, short enough for a bar's label at a size read from a distance.
    static QString ChartReason(const QString &ending) {
        const QString &reason = ending;  // the shift counts failures by their reason
        return reason.startsWith(QLatin1String("wrong reply from the loader")) ? QStringLiteral("wrong loader reply") : reason;
    }
    // What tells one bar from the others in a few characters: the adapter's
    // serial number in a by-id name, else the device's own name (ttyUSB3),
    // else as much of the path's end as tells it from the others.
    static QString PortLabel(const QString &name, const QStringList &all) {
        static const QRegularExpression byId(QStringLiteral("^/dev/serial/by-id/usb-.*_([^_]+)-if[0-9]+(-port[0-9]+)?$"));
        const QRegularExpressionMatch m = byId.match(name);
        if (m.hasMatch())
            return m.captured(1);
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype keep = 1; keep <= parts.size(); ++keep) {
            const QString tail = parts.mid(parts.size() - keep).join(QLatin1Char('/'));
            const bool alone = std::none_of(all.begin(), all.end(), [&](const QString &other) {
                return other != name && (other == tail || other.endsWith(QLatin1Char('/') + tail));
            });
            if (alone)
                return keep < parts.size() ? tail : name;
        }
        return name;
    }

  private:
    QChartView *views_[2] = {};
};

bool TNaturalLess::operator()(const QString &a, const QString &b) const {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // By value: leading zeros aside, the longer number is the larger.
            const QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            const auto value = [](QStringView v) {
                qsizetype k = 0;
                while (k + 1 < v.size() && v[k] == QLatin1Char('0'))
                    ++k;
                return v.mid(k);
            };
            const QStringView tx = value(x), ty = value(y);
            if (tx.size() != ty.size())
                return tx.size() < ty.size();
            if (const int c = tx.compare(ty))
                return c < 0;
            if (x.size() != y.size())
                return x.size() < y.size();
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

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

    setWindowTitle(QStringLiteral("Simple upload: several devices"));
    QLayout *header = BuildHeader();
    QWidget *rows = BuildRows();
    QWidget *imageBand = BuildImageBand();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(imageBand);
    layout->addWidget(journalNotice_);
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
                     qPrintable(ShowName(journal_->Shown())), recorded, qPrintable(EndingText(TEnding::NeverEnded)));
    if (!error.isEmpty())
        std::fprintf(stderr, "upload: %s\n", qPrintable(error));
}

QLayout *TGangView::BuildControls() {
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Folder:")));
    folderEdit_ = new QLineEdit(ShowName(folder_));
    folderEdit_->setMinimumWidth(260);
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
    waitingNotice_->setStyleSheet(QStringLiteral("color: #8a5a00; font-weight: bold"));
    counters_ = new QLabel;
    QFont counts = counters_->font();
    counts.setPixelSize(20);
    counts.setBold(true);
    counters_->setFont(counts);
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
    table_->verticalHeader()->setDefaultSectionSize(kRowPixels);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->horizontalHeader()->setSectionResizeMode(colLast, QHeaderView::Stretch);
    table_->setColumnWidth(colDevice, 320);
    table_->setColumnWidth(colDescription, 130);
    table_->setColumnWidth(colGauge, 200);
    table_->setColumnWidth(colState, 720);
    table_->setColumnWidth(colTime, 70);
    table_->setColumnWidth(colImage, 90);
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
    imageBand_->setStyleSheet(QString::fromLatin1(kRedBand));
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
    return it == rows_.end() ? QString() : RowState(it->second);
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
    approvalSha256_ = sha256;
    approvalCheck_ = check;
    ShowJob();
    for (auto &[path, row] : rows_)
        ShowRow(row);
    // Approved meanwhile: with the switch on, the boards that waited for it go now.
    if (!before && ImageApproved() && job_.problem.isEmpty() && AutoStart() && !closing_)
        StartIdle();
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
    QFont stateFont = row.state->font();
    stateFont.setPixelSize(kStatePixels);
    stateFont.setBold(true);
    row.state->setFont(stateFont);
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
}

QString TGangView::RowState(const TRowView &row) const {
    const TGangRun &run = *row.run;
    // With --serial the board's number leads, once its run has taken one.
    const QString number = run.Serial().isEmpty() ? QString() : QStringLiteral("No. %1: ").arg(run.Serial());
    if (run.IsRunning() && run.QuietMs() >= options_.quietMs)
        return number + QStringLiteral("no answer for %1 s").arg(run.QuietMs() / 1000);
    // The ending stays in the last log line and the tooltip: the state says what matters first.
    if (!row.present && !run.IsRunning())
        return number + QStringLiteral("removed: ") + ResultText(run);
    if (row.waiting)
        return QStringLiteral("waiting for Start all (F5)");
    if (run.State() == TGangRun::Idle && ImageChanged())
        return QStringLiteral("idle: the image changed");
    if (run.State() == TGangRun::Idle && !job_.problem.isEmpty())
        return QStringLiteral("idle: the folder is not right");
    if (run.State() == TGangRun::Idle && !ImageApproved())
        return QStringLiteral("idle: the image is not approved");
    return number + ResultText(run);
}

void TGangView::ShowRow(TRowView &row) {
    const TGangRun &run = *row.run;
    const bool removed = !row.present && !run.IsRunning();
    const bool silent = run.IsRunning() && run.QuietMs() >= options_.quietMs;
    const TLook look = removed ? (run.State() == TGangRun::Passed      ? kRemovedPassed
                                  : run.State() == TGangRun::Failed    ? kRemovedFailed
                                  : run.State() == TGangRun::Cancelled ? kRemovedCancelled
                                                                       : kRemoved)
                       : silent                             ? kSilent
                       : run.State() == TGangRun::Passed    ? kPassed
                       : run.State() == TGangRun::Failed    ? kFailed
                       : run.State() == TGangRun::Cancelled ? kCancelled
                       : run.State() == TGangRun::NotStarted ? kCancelled
                       : run.State() == TGangRun::Running   ? kRunning
                                                             : TLook{palette().color(QPalette::Base),
                                                                     palette().color(QPalette::Text)};
    for (QTableWidgetItem *item : {row.name, row.description, row.state, row.time, row.image, row.last}) {
        item->setBackground(look.background);
        item->setForeground(look.text);
    }
    for (QWidget *cell : {row.gaugeCell, row.actions}) {
        QPalette colours = cell->palette();
        colours.setColor(QPalette::Window, look.background);
        cell->setPalette(colours);
    }
    row.gauge->setValue(run.State() == TGangRun::Passed ? 100 : run.Percent());
    // A failed run's gauge stays where it stopped, with the block.
    row.gauge->setFormat(run.State() == TGangRun::Failed && run.Blocks() > 0
                             ? QStringLiteral("%p % at block %1 of %2").arg(run.Block()).arg(run.Blocks())
                             : QStringLiteral("%p %"));
    row.state->setText(RowState(row));
    row.state->setToolTip(run.State() == TGangRun::NotStarted ? ResultText(run) + QStringLiteral(" (") + run.Ending() + ')'
                                                              : ResultText(run));
    row.time->setText(run.State() == TGangRun::Idle ? QString()
                                                    : QStringLiteral("%1 s").arg(run.Seconds(), 0, 'f', 1));
    // An ended run's "Last log line" is its ending as the program gave it (and what
    // the device said instead): the log may end on any log line of its own.
    const bool ended = run.State() != TGangRun::Idle && !run.IsRunning();
    row.last->setText(ended ? run.Ending() + (run.Detail().isEmpty() ? QString() : QStringLiteral(": ") + run.Detail())
                            : run.LastLogLine());
    row.last->setToolTip(run.LastLogLine());
    // The image the run sent, by the start of its SHA-256.
    const QString sent = run.SentSha256().isEmpty() ? run.ImageSha256() : run.SentSha256();
    row.image->setText(sent.left(8));
    row.image->setToolTip(sent.isEmpty() ? QString() : QStringLiteral("SHA-256 of the image sent: ") + sent);
    row.start->setEnabled(!run.IsRunning() && row.present && job_.problem.isEmpty() && ImageApproved());
    row.clear->setEnabled(removed);
    if (row.logWindow && row.logWindow->isVisible())
        row.logWindow->setPlainText(run.Log().join(QLatin1Char('\n')));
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
    entry.ending = run.Ending();
    entry.status = run.Status();
    entry.seconds = run.Seconds();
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
    counters_->setText(QStringLiteral("Boards passed: %1    failed: %2    cancelled: %3    yield: %4    %5 boards/h")
                           .arg(shift_.Passed())
                           .arg(shift_.Failed())
                           .arg(shift_.Cancelled())
                           .arg(yield < 0 ? QStringLiteral("–") : QStringLiteral("%1 %").arg(yield * 100, 0, 'f', 1))
                           .arg(shift_.BoardsPerHour(QDateTime::currentDateTime()), 0, 'f', 0));
}

void TGangView::ShowJob() {
    const QString limit = QStringLiteral("Each run is cancelled after %1.").arg(Minutes(options_.timeoutSeconds));
    if (job_.problem.isEmpty()) {
        jobNotice_->setStyleSheet(QString());
        jobNotice_->setText(QStringLiteral("Image: <b>%1</b>, %2 bytes, SHA-256 <b>%3</b>…   %4")
                              .arg(ShowName(job_.imageName).toHtmlEscaped(), QLocale(QLocale::English).toString(job_.size),
                                   job_.sha256.left(12), limit));
        jobNotice_->setToolTip(QStringLiteral("SHA-256 of the image: ") + job_.sha256);
        if (approval_ && !ImageApproved()) {
            // A red band: nothing starts until the image is approved or changed.
            jobNotice_->setStyleSheet(QStringLiteral("background: #b01e1e; color: white; font-weight: bold; padding: 6px"));
            jobNotice_->setText(QStringLiteral("No run starts: ") +
                              (approvalSha256_ != job_.sha256
                                   ? QStringLiteral("asking the line's database whether the image (SHA-256 %1) is "
                                                    "approved")
                                         .arg(job_.sha256)
                                   : RefusalMessage(approvalCheck_, ShowName(job_.imageName), job_.sha256, journal_->Path()))
                                  .toHtmlEscaped());
        } else if (approval_ && approvalCheck_.verdict == TApprovalCheck::Remembered) {
            jobNotice_->setStyleSheet(QStringLiteral("color: #8a5a00; font-weight: bold"));
            jobNotice_->setText(jobNotice_->text() + QStringLiteral("<br>") +
                              OfflineMessage(approvalCheck_, journal_->Path()).toHtmlEscaped());
        }
    } else {
        jobNotice_->setStyleSheet(QStringLiteral("color: #b01e1e; font-weight: bold"));
        jobNotice_->setText(QStringLiteral("No run starts: ") + job_.problem.toHtmlEscaped());
        jobNotice_->setToolTip(QString());
    }
    imageBand_->setVisible(ImageChanged());
    if (ImageChanged())
        imageNotice_->setText(QStringLiteral("The image changed: no run starts until you accept it.\nWas %1, %2 bytes, SHA-256 %3\nNow %4, %5 bytes, SHA-256 %6")
                                .arg(ShowName(accepted_.imageName), QLocale(QLocale::English).toString(accepted_.size), accepted_.sha256,
                                     ShowName(job_.imageName), QLocale(QLocale::English).toString(job_.size), job_.sha256));
    const int waiting = WaitingCount();
    waitingNotice_->setVisible(waiting > 0);
    waitingNotice_->setText(QStringLiteral("%1 board(s) were attached when the view opened: they wait for Start all (F5).")
                              .arg(waiting));
}

void TGangView::ShowJournal() {
    if (journalProblem_.isEmpty() && journal_->SentInBackground()) {
        // The rows are safe in the spool; the notice says how many have not reached the database yet.
        const int waiting = journal_->Waiting();
        const QString where = QStringLiteral("database %1, station %2").arg(journal_->Shown(), journal_->Station());
        if (waiting > 0 && !journalRetry_.isActive())
            journalRetry_.start();
        if (waiting == 0)
            journalRetry_.stop();
        journalNotice_->setStyleSheet(waiting > 0 ? QString::fromLatin1(kAmberBand) : QString());
        // The reason in brief ("cannot connect"); the whole of it in the tooltip.
        const QString problem = journal_->SendProblem();
        const QString brief = problem.mid(problem.indexOf(QStringLiteral(": ")) + 2).section(QStringLiteral(": "), 0, 0);
        journalNotice_->setText(waiting == 0 ? QStringLiteral("Journal: ") + where
                                           : QStringLiteral("%1 run(s) wait to be sent to the %2%3")
                                                 .arg(waiting)
                                                 .arg(where, problem.isEmpty() ? QString() : QStringLiteral(": ") + brief));
        journalNotice_->setToolTip(QStringLiteral("Rows wait in ") + journal_->SpoolPath() +
                                 (problem.isEmpty() ? QString() : QLatin1Char('\n') + problem));
        return;
    }
    if (journalProblem_.isEmpty()) {
        journalRetry_.stop();
        journalNotice_->setStyleSheet(QString());
        journalNotice_->setText(QStringLiteral("Journal: ") + ShowName(journal_->Path()));
    } else {
        if (journal_->Waiting() > 0)
            journalRetry_.start();
        journalNotice_->setStyleSheet(QString::fromLatin1(kRedBand));
        journalNotice_->setText(QStringLiteral("Runs are not being recorded (%1 waiting): %2")
                                  .arg(journal_->Waiting())
                                  .arg(journalProblem_));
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

#include "GangView.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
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
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

const char kJournalName[] = "simple-upload-journal.csv";
// A cancelled run ends at its next wait; the flash-write wait looks every 2.5 s.
constexpr int kCancelWaitMs = 20000;
constexpr int kClockMs = 1000;

enum TColumn { colDevice, colDescription, colGauge, colState, colTime, colLast, colActions, kColumns };

QString DefaultJournal(const QString &folder) { return QDir(folder).filePath(QString::fromLatin1(kJournalName)); }

QString StateText(const TGangRun &run) {
    switch (run.State()) {
    case TGangRun::Idle:
        return QStringLiteral("idle");
    case TGangRun::Running:
        return run.Blocks() > 0 ? QStringLiteral("running, block %1 of %2").arg(run.Block()).arg(run.Blocks())
                                : QStringLiteral("running");
    case TGangRun::Passed:
        return QStringLiteral("passed");
    case TGangRun::Failed:
        break;
    }
    return QStringLiteral("failed: ") + run.Ending();
}

QTableWidgetItem *Cell(QTableWidget *table, int row, int column) {
    auto *item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->setItem(row, column, item);
    return item;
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
        options_.child.arguments = {QStringLiteral("--batch"), QStringLiteral("--events")};
    journal_.SetPath(options_.journal.isEmpty() ? DefaultJournal(folder_) : options_.journal);

    setWindowTitle(QStringLiteral("Simple upload: several devices"));
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Folder:")));
    folderEdit_ = new QLineEdit(folder_);
    folderEdit_->setMinimumWidth(260);
    top->addWidget(folderEdit_, 1);
    auto *choose = new QPushButton(QStringLiteral("Choose..."));
    top->addWidget(choose);
    startAll_ = new QPushButton(QStringLiteral("Start all"));
    cancelAll_ = new QPushButton(QStringLiteral("Cancel all"));
    top->addWidget(startAll_);
    top->addWidget(cancelAll_);
    autoStart_ = new QCheckBox(QStringLiteral("Start when a device appears"));
    autoStart_->setChecked(options_.autoStart);
    top->addWidget(autoStart_);
    counters_ = new QLabel;
    top->addWidget(counters_);

    journalLine_ = new QLabel;
    journalLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    table_ = new QTableWidget(0, kColumns);
    table_->setHorizontalHeaderLabels({QStringLiteral("Device"), QStringLiteral("Description"),
                                       QStringLiteral("Progress"), QStringLiteral("State"),
                                       QStringLiteral("Time"), QStringLiteral("Last log line"), QString()});
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(colLast, QHeaderView::Stretch);
    table_->setColumnWidth(colDevice, 230);
    table_->setColumnWidth(colDescription, 150);
    table_->setColumnWidth(colGauge, 130);
    table_->setColumnWidth(colState, 210);
    table_->setColumnWidth(colTime, 60);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(journalLine_);
    layout->addWidget(table_, 1);
    resize(1180, 420);

    connect(folderEdit_, &QLineEdit::editingFinished, this, [this] { SetFolder(folderEdit_->text()); });
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder with simple.dat"), folder_);
        if (!folder.isEmpty())
            SetFolder(folder);
    });
    connect(startAll_, &QPushButton::clicked, this, &TGangView::StartAll);
    connect(cancelAll_, &QPushButton::clicked, this, &TGangView::CancelAll);
    connect(autoStart_, &QCheckBox::toggled, this, &TGangView::SetAutoStart);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (QTableWidgetItem *item = table_->item(row, colDevice))
            ShowLog(item->data(Qt::UserRole).toString());
    });

    scan_.setInterval(options_.scanMs);
    connect(&scan_, &QTimer::timeout, this, &TGangView::Scan);
    clock_.setInterval(kClockMs);
    connect(&clock_, &QTimer::timeout, this, &TGangView::Tick);
    ShowCounters();
    ShowJournal();
    Scan();
    scan_.start();
    clock_.start();
}

TGangView::~TGangView() {
    scan_.stop();
    CancelAndWait();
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

int TGangView::RunningCount() const {
    int n = 0;
    for (const auto &[path, row] : rows_)
        n += row.run->IsRunning();
    return n;
}

bool TGangView::AutoStart() const { return autoStart_->isChecked(); }

void TGangView::SetFolder(const QString &folder) {
    folder_ = QDir(folder).absolutePath();
    if (folderEdit_->text() != folder_)
        folderEdit_->setText(folder_);
    if (options_.journal.isEmpty())
        journal_.SetPath(DefaultJournal(folder_));
    ShowJournal();
}

void TGangView::SetAutoStart(bool on) {
    if (autoStart_->isChecked() != on)
        autoStart_->setChecked(on);  // comes back here through toggled
    if (!on || closing_)
        return;
    // Switched on with boards already there: those not run yet go now.
    for (auto &[path, row] : rows_)
        if (row.present && row.run->State() == TGangRun::Idle)
            row.run->Start(options_.child, folder_);
}

void TGangView::StartAll() {
    if (closing_)
        return;
    for (auto &[path, row] : rows_)
        if (row.present)
            row.run->Start(options_.child, folder_);
}

void TGangView::CancelAll() {
    for (auto &[path, row] : rows_)
        row.run->Cancel();
}

void TGangView::StartRow(const QString &path) {
    const auto it = rows_.find(path);
    if (it != rows_.end() && it->second.present && !closing_)
        it->second.run->Start(options_.child, folder_);
}

void TGangView::Scan() {
    if (closing_)
        return;
    QList<TGangDevice> found = MatchDevices(options_.portGlobs);
    QHash<QString, QString> targets;
    for (const TGangDevice &d : found)
        targets.insert(d.path, d.target);

    // Gone, or now leading to another device (unplugged and plugged again).
    QStringList gone;
    for (auto &[path, row] : rows_) {
        const auto it = targets.constFind(path);
        row.present = it != targets.constEnd() && *it == row.run->Device().target;
        if (!row.present && !row.run->IsRunning())
            gone << path;
    }
    for (const QString &path : gone)
        RemoveRow(path);

    QList<TGangDevice> fresh;
    for (const TGangDevice &d : found)
        if (rows_.find(d.path) == rows_.end())
            fresh << d;
    DescribeDevices(&fresh);
    for (const TGangDevice &d : fresh) {
        AddRow(d);
        if (AutoStart())
            rows_.at(d.path).run->Start(options_.child, folder_);
    }
}

void TGangView::AddRow(const TGangDevice &device) {
    TRowView &row = rows_[device.path];
    const int at = int(std::distance(rows_.begin(), rows_.find(device.path)));
    row.run = new TGangRun(device, this);
    table_->insertRow(at);
    row.name = Cell(table_, at, colDevice);
    row.name->setText(device.Name());
    row.name->setToolTip(device.path);
    row.name->setData(Qt::UserRole, device.path);
    row.description = Cell(table_, at, colDescription);
    row.description->setText(device.description);
    row.state = Cell(table_, at, colState);
    row.time = Cell(table_, at, colTime);
    row.time->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.last = Cell(table_, at, colLast);
    row.gauge = new QProgressBar;
    row.gauge->setRange(0, 100);
    table_->setCellWidget(at, colGauge, row.gauge);

    auto *actions = new QWidget;
    auto *box = new QHBoxLayout(actions);
    box->setContentsMargins(2, 0, 2, 0);
    row.start = new QPushButton(QStringLiteral("Start"));
    auto *log = new QPushButton(QStringLiteral("Log"));
    box->addWidget(row.start);
    box->addWidget(log);
    table_->setCellWidget(at, colActions, actions);

    const QString path = device.path;
    connect(row.start, &QPushButton::clicked, this, [this, path] { StartRow(path); });
    connect(log, &QPushButton::clicked, this, [this, path] { ShowLog(path); });
    connect(row.run, &TGangRun::Changed, this, [this, path] {
        const auto it = rows_.find(path);
        if (it != rows_.end())
            ShowRow(it->second);
    });
    connect(row.run, &TGangRun::Finished, this, [this, path] { RunFinished(path); });
    ShowRow(row);
}

void TGangView::RemoveRow(const QString &path) {
    const auto it = rows_.find(path);
    if (it == rows_.end())
        return;
    table_->removeRow(table_->row(it->second.name));
    if (it->second.logWindow)
        it->second.logWindow->deleteLater();
    // It may be the run whose signal brought us here.
    it->second.run->deleteLater();
    rows_.erase(it);
}

void TGangView::ShowRow(TRowView &row) {
    const TGangRun &run = *row.run;
    row.gauge->setValue(run.State() == TGangRun::Passed ? 100 : run.Percent());
    row.state->setText(run.Serial().isEmpty() ? StateText(run)
                                              : QStringLiteral("No. %1: ").arg(run.Serial()) + StateText(run));
    row.state->setForeground(run.State() == TGangRun::Passed   ? QColor(Qt::darkGreen)
                             : run.State() == TGangRun::Failed ? QColor(Qt::red)
                                                               : palette().color(QPalette::Text));
    row.time->setText(run.State() == TGangRun::Idle ? QString()
                                                    : QStringLiteral("%1 s").arg(run.Seconds(), 0, 'f', 1));
    row.last->setText(run.LastLine());
    row.start->setEnabled(!run.IsRunning() && row.present);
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
        row.logWindow->setWindowTitle(QStringLiteral("Log of the last run: ") + row.run->Device().Name());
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
    (run.State() == TGangRun::Passed ? passed_ : failed_)++;
    ShowCounters();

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
    QString error;
    if (!journal_.Append(entry, &error)) {
        // The uploads matter more than their record: they go on.
        journalProblem_ = error;
        std::fprintf(stderr, "upload: %s\n", qPrintable(error));
        ShowJournal();
    }
    if (!it->second.present)
        RemoveRow(path);
}

void TGangView::ShowCounters() {
    counters_->setText(QStringLiteral("Passed: %1   Failed: %2").arg(passed_).arg(failed_));
}

void TGangView::ShowJournal() {
    if (journalProblem_.isEmpty()) {
        journalLine_->setStyleSheet(QString());
        journalLine_->setText(QStringLiteral("Journal: ") + journal_.Path());
    } else {
        journalLine_->setStyleSheet(QStringLiteral("color: red"));
        journalLine_->setText(QStringLiteral("Runs are not being recorded: ") + journalProblem_);
    }
}

void TGangView::Tick() {
    for (auto &[path, row] : rows_)
        if (row.run->IsRunning())
            ShowRow(row);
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
                                                         .arg(running)) == QMessageBox::Yes;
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

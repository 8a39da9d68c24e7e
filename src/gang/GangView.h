// The gang view: one window for several devices, a row each, every row's
// upload a child process of its own on the shared folder. A row belongs to a
// port and holds its place: rows are ordered by name, and a device that goes
// leaves its row, greyed, with its last result and log, until the next board
// on that port or the worker clears it. With "start when a device appears"
// on, board after board is flashed as it is plugged in, and every finished run
// is written to the journal.
#pragma once

#include "Approvals.h"
#include "GangFolder.h"
#include "GangNames.h"
#include "GangRun.h"
#include "GangShift.h"
#include "RunBeginning.h"
#include "RunRecord.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTableWidget;
class QTableWidgetItem;
class TFailureChart;
struct TRowFacts;
struct TRowShown;

// A run not over after this is cancelled by the run itself (--timeout): a
// whole upload takes under a minute at the serial line's rate, so ten are plenty.
constexpr int kDefaultGangTimeoutSeconds = 600;

struct TGangOptions {
    QString folder;         // where simple.dat is, absolute
    QStringList portGlobs;  // empty: every USB serial device
    QString journal;        // empty: simple-upload-journal.csv in the folder; or a postgresql:// URI
    QString station;        // with a database: the name the rows give; empty: the host name
    bool autoStart = false;
    int timeoutSeconds = kDefaultGangTimeoutSeconds;  // given to every run
    TGangChild child;       // empty program: see GangChildProgram
    TDeviceFilter isDevice = IsSerialDevice;  // which matched entries are devices
    int scanMs = 500;       // how often the devices are looked for
    int quietMs = 10000;    // a running row this long without a word from its run says so
};

// The program each row runs: $SIMPLE_UPLOAD_GANG_CHILD when set (test rigs put
// a scripted stand-in there), else this very program.
QString GangChildProgram();

class TGangView : public QWidget {
    Q_OBJECT
public:
    explicit TGangView(TGangOptions options, QWidget *parent = nullptr);
    ~TGangView() override;

    // What the view shows, for the program and its tests.
    QStringList Paths() const;
    TGangRun *Run(const QString &path) const;
    // Whether the row's board has gone (the row stays, greyed, until cleared
    // or the next board arrives).
    bool Removed(const QString &path) const;
    // The row's state as its State column shows it, e.g. "removed: passed".
    QString StateText(const QString &path) const;
    // Boards of the shift: a board retried to a pass is one passed board.
    int PassedCount() const { return shift_.Passed(); }
    int FailedCount() const { return shift_.Failed(); }
    int CancelledCount() const { return shift_.Cancelled(); }
    const TGangShift &Shift() const { return shift_; }
    int RunningCount() const;
    // Boards that were attached when the view opened and wait for Start all.
    int WaitingCount() const;
    QString Folder() const { return folder_; }
    const TJobFolder &Job() const { return job_; }
    // The notice above the rows that tells of the image, as shown (its HTML).
    QString JobNotice() const;
    // With the production line's database: whether it lets the folder's
    // image run (or, while it cannot be asked, it is the one last seen
    // approved). Always true with a CSV journal.
    bool ImageApproved() const;
    QString JournalPath() const { return journal_->Path(); }
    // The last journal failure, empty while every run was recorded.
    QString JournalProblem() const { return journalProblem_; }
    // The notice above the rows that tells of the journal, as shown.
    QString JournalNotice() const;
    // Whether the image was replaced since it was shown: no run starts until
    // the worker accepts the new one. The band across the view says so.
    bool ImageChanged() const { return !accepted_.sha256.isEmpty() && job_.problem.isEmpty() && job_.sha256 != accepted_.sha256; }
    QString ImageNotice() const;
    void AcceptImage();
    bool AutoStart() const;
    TRunRecord &Journal() { return *journal_; }

    void SetFolder(const QString &folder);
    void SetAutoStart(bool on);
    void StartAll();
    void CancelAll();
    // Starts the one row (a failed one, say) unless it is running.
    void StartRow(const QString &path);
    // Takes away a removed row; ClearRemoved takes away all of them.
    void ClearRow(const QString &path);
    void ClearRemoved();
    // Looks at the devices now rather than at the next tick.
    void Scan();
    // Tries the journal's waiting records again.
    void FlushJournal();
    // Cancels every run as Cancel does and waits until every child has ended.
    void CancelAndWait();
    // Closes the view without asking (SIGINT, SIGTERM).
    void CloseWithoutAsking();

    // Asked before closing while `running` runs are going; true closes. The
    // default asks the operator in a box whose default answer keeps the runs.
    std::function<bool(int running)> ConfirmClose;
    // Asked before a board that passed is flashed again from its own Start;
    // true flashes it. The default asks the operator, keeping the board as it is.
    std::function<bool(const QString &question)> ConfirmRestart;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct TRowView {
        TGangRun *run = nullptr;
        bool present = true;
        bool waiting = false;  // attached when the view opened, with --auto: waits for Start all
        int attempt = 0;       // runs of the board now on the port
        QString board;         // the board now on the port: one plugging of its device
        QString runId;         // its last run's
        QTableWidgetItem *name = nullptr;
        QTableWidgetItem *description = nullptr;
        QTableWidgetItem *state = nullptr;
        QTableWidgetItem *time = nullptr;
        QTableWidgetItem *last = nullptr;
        QTableWidgetItem *image = nullptr;
        QWidget *gaugeCell = nullptr, *actions = nullptr;
        QProgressBar *gauge = nullptr;
        QPushButton *start = nullptr, *clear = nullptr;
        QPointer<QPlainTextEdit> logWindow;
    };

    // The constructor's steps, in its order.
    void OpenJournal();
    QLayout *BuildHeader();
    QLayout *BuildControls();
    QWidget *BuildRows();
    QWidget *BuildImageBand();
    void ReadShiftSoFar();
    void StartWatching();

    void AddRow(const TGangDevice &device);
    void NewBoard(TRowView &row, const TGangDevice &device);
    QString BoardOf(const TGangDevice &device);
    void Restore(TRowView &row);
    // The journal's runs of this shift, with those of this view since.
    void CountAgain(const QList<TJournalEntry> &journal);
    void RemoveRow(const QString &path);
    void StartOn(TRowView &row);
    // Whether a run may start now: the image is the accepted one, approved, in a folder that is right.
    bool CanStart() const;
    static bool NotRunYet(const TRowView &row);
    void RecordUnended();
    // Lets the beginnings of runs whose rows are written go.
    void CloseBeginnings();
    bool CheckFolder();
    void ApprovalAnswered(const QString &sha256, const TApprovalCheck &check);
    void StartIdle();
    void ShowRow(TRowView &row);
    // What the row's cells show now, and from what.
    TRowFacts Facts(const TRowView &row) const;
    TRowShown Shown(const TRowView &row) const;
    void ShowLog(const QString &path);
    void RunFinished(const QString &path);
    void ShowCounters();
    void ShowJob();
    void ShowJournal();
    // The station, and whether every board on the bench has finished, in the window's title.
    void ShowTitle();
    // The states' font: read from two metres.
    QFont StateFont() const;
    void Tick();
    int RowOf(const QString &path) const;

    TGangOptions options_;
    TGangChild child_;  // the options' child with the run's time limit
    QString folder_;
    TJobFolder job_;
    TJobFolder accepted_;  // the image the runs are told to send
    std::unique_ptr<TRunRecord> journal_;  // the run journal file, or the production line's database
    QString journalProblem_;
    TGangShift shift_;
    QList<TJournalEntry> runsHere_;  // the runs this view has seen end
    QSet<QString> boards_;           // every board this view has named
    std::vector<std::unique_ptr<TRunBeginning>> beginnings_;  // of runs whose rows wait to be written
    bool historyPending_ = false;    // the database's figures have not come yet
    int ticks_ = 0, imageTicks_ = 0;
    std::unique_ptr<TApprovalWatch> approval_;  // with a database journal
    QString approvalSha256_;                     // the image the last answer was about
    TApprovalCheck approvalCheck_;
    bool databaseAnswered_ = false;  // the last approval came from the database, not from memory
    int statePixels_ = 0;  // the states', the counts' and the bands' text
    bool opening_ = true, closing_ = false, noAsking_ = false;  // noAsking_: a signal closes without asking
    std::map<QString, TRowView, TNaturalLess> rows_;  // by path, as the table lists them
    QTimer scan_, clock_, journalRetry_;

    QLineEdit *folderEdit_ = nullptr;
    QPushButton *startAll_ = nullptr, *cancelAll_ = nullptr, *clearRemoved_ = nullptr;
    QCheckBox *autoStart_ = nullptr;
    QLabel *counters_ = nullptr, *jobNotice_ = nullptr, *journalNotice_ = nullptr, *waitingNotice_ = nullptr;
    QLabel *empty_ = nullptr, *benchNotice_ = nullptr;
    QWidget *imageBand_ = nullptr;
    QLabel *imageNotice_ = nullptr;
    QStackedLayout *rowsOrEmpty_ = nullptr;
    QTableWidget *table_ = nullptr;
    TFailureChart *chart_ = nullptr;
};

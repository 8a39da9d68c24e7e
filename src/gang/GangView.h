// The gang view: one window for several devices, a row each, every row's
// upload a child process of its own on the shared folder. Rows follow the
// devices as they come and go; with "start when a device appears" on, board
// after board is flashed as it is plugged in, and every finished run is
// written to the journal.
#pragma once

#include "GangJournal.h"
#include "GangRun.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

struct TGangOptions {
    QString folder;         // where simple.dat is, absolute
    QStringList portGlobs;  // empty: every USB serial device
    QString journal;        // empty: simple-upload-journal.csv in the folder
    bool autoStart = false;
    TGangChild child;       // empty program: see GangChildProgram
    int scanMs = 500;       // how often the devices are looked for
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
    int PassedCount() const { return passed_; }
    int FailedCount() const { return failed_; }
    int RunningCount() const;
    QString Folder() const { return folder_; }
    QString JournalPath() const { return journal_.Path(); }
    // The last journal failure, empty while every line was written.
    QString JournalProblem() const { return journalProblem_; }
    bool AutoStart() const;

    void SetFolder(const QString &folder);
    void SetAutoStart(bool on);
    void StartAll();
    void CancelAll();
    // Starts the one row (a failed one, say) unless it is running.
    void StartRow(const QString &path);
    // Looks at the devices now rather than at the next tick.
    void Scan();
    // Cancels every run as Cancel does and waits until every child has ended.
    void CancelAndWait();
    // Closes the view without asking (SIGINT, SIGTERM).
    void CloseWithoutAsking();

    // Asked before closing while `running` runs are going; true closes. The
    // default asks the operator in a box.
    std::function<bool(int running)> ConfirmClose;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct TRowView {
        TGangRun *run = nullptr;
        bool present = true;
        QTableWidgetItem *name = nullptr;
        QTableWidgetItem *description = nullptr;
        QTableWidgetItem *state = nullptr;
        QTableWidgetItem *time = nullptr;
        QTableWidgetItem *last = nullptr;
        QProgressBar *gauge = nullptr;
        QPushButton *start = nullptr;
        QPointer<QPlainTextEdit> logWindow;
    };

    void AddRow(const TGangDevice &device);
    void RemoveRow(const QString &path);
    void ShowRow(TRowView &row);
    void ShowLog(const QString &path);
    void RunFinished(const QString &path);
    void ShowCounters();
    void ShowJournal();
    void Tick();

    TGangOptions options_;
    QString folder_;
    TGangJournal journal_;
    QString journalProblem_;
    int passed_ = 0, failed_ = 0;
    bool closing_ = false, noAsking_ = false;  // noAsking_: a signal closes without asking
    std::map<QString, TRowView> rows_;  // by path, as the table lists them
    QTimer scan_, clock_;

    QLineEdit *folderEdit_ = nullptr;
    QPushButton *startAll_ = nullptr, *cancelAll_ = nullptr;
    QCheckBox *autoStart_ = nullptr;
    QLabel *counters_ = nullptr, *journalLine_ = nullptr;
    QTableWidget *table_ = nullptr;
};

// One row's upload: a child `upload --batch --events` on the row's device and
// the shared folder, and what its event stream has said so far. A child of
// its own per device, so an adapter that misbehaves disturbs no other row.
#pragma once

#include "GangDevices.h"
#include "RunOutcome.h"
#include "RunTypes.h"

struct TChildEnding;
struct TJournalEntry;

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QStringList>

// How the view starts a run: the program and the arguments before the port.
struct TGangChild {
    QString program;
    QStringList arguments;  // usually GangRunArguments()
};

// The unattended run every row starts, reporting through the event stream:
// --batch --events, and --poll-ms N unless `pollMs` is the runs' default (0
// or 100). The view adds its time limit, the row its port.
QStringList GangRunArguments(int pollMs = 0);

// The row's log line for the image as sent, with the board's number in it.
QString SentImageLine(const QString &serial, const QString &sentSha256);

class TGangRun : public QObject {
    Q_OBJECT
public:
    // NotStarted: the run ended before its port opened because no number
    // could be given to the board (the store or database out of reach, the
    // range used up); the board was never touched.
    enum TState { Idle, Running, Passed, Failed, Cancelled, NotStarted };

    explicit TGangRun(const TGangDevice &device, QObject *parent = nullptr);
    ~TGangRun() override;

    const TGangDevice &Device() const { return device_; }
    // Whether the run shown is the journal's, from before this view.
    bool Restored() const { return restored_; }
    TState State() const { return state_; }
    bool IsRunning() const { return state_ == Running; }
    // The ending's text once a run has ended ("success download", ...).
    QString Ending() const { return ending_; }
    int Status() const { return status_; }
    // What the device said instead of the reply the run expected, when the
    // run's end gave it.
    QString Detail() const { return detail_; }
    // The same as data, and the ending the view judges.
    TWrongReply WrongReply() const { return reply_; }
    TRowEnding RowEnding() const { return RowEndingOf(status_, RecordedEnding(), reply_, detail_); }
    // The ending as the run's record gives it: "not flashed: ERROR : COM Port"
    // for a run that took a number and ended before a block went out, as a
    // --batch run records it.
    QString RecordedEnding() const;
    // The event format version the run spoke, when the view could not read
    // it (the run was then cancelled and failed with RefusedVersionText);
    // 0 otherwise, -1 for a start event that gave none.
    int RefusedVersion() const { return refusedVersion_; }
    static QString RefusedVersionText(int version);
    // The run's time: so far while it runs, as the run reported it at the end.
    double Seconds() const;
    // When the last run ended (invalid while none has).
    QDateTime EndedAt() const { return endedAt_; }
    // How far the run got: the gauge never falls back within a run, so a
    // failed run shows where it stopped.
    int Percent() const { return percent_; }
    int Block() const { return block_; }
    int Blocks() const { return blocks_; }
    QString ImageName() const { return image_; }
    QString ImageSha256() const { return sha256_; }
    // With --serial: the board's number and the image as sent.
    QString Serial() const { return serial_; }
    QString SentSha256() const { return sentSha256_; }
    // Every log line of the last run: its log, and what it wrote to standard error.
    QStringList Log() const { return log_; }
    QString LastLogLine() const { return log_.isEmpty() ? QString() : log_.last(); }
    qint64 ChildPid() const { return child_.processId(); }
    // Milliseconds since the running child last said anything.
    qint64 QuietMs() const { return state_ == Running ? heard_.elapsed() : 0; }
    // How long the run had said nothing of the upload (log, progress) when it ended.
    qint64 SilentMsAtEnd() const { return silentAtEnd_; }

    // Starts a run on `folder` unless one is going. The folder reaches the
    // child as its bytes, whatever they are.
    void Start(const TGangChild &child, const QString &folder);
    // Shows the journal's last run of this board (a restarted view, the
    // board still attached) as if it had just ended; nothing runs.
    void Restore(const TJournalEntry &run);
    // Asks the child to cancel as Cancel does (SIGTERM); it ends at its next wait.
    void Cancel();
    // Waits up to `ms` for a cancelled child to end, then kills it.
    void WaitOrKill(int ms);

signals:
    void Changed();
    void Finished();

private:
    void ReadEvents();
    void ReadErrors();
    void Handle(const QByteArray &eventLine);
    void End(const TChildEnding &child);

    TGangDevice device_;
    QProcess child_;
    TState state_ = Idle;
    QString ending_;
    int status_ = 0;
    double seconds_ = 0;
    bool reported_ = false;  // the child's "end" event came
    bool restored_ = false;  // shown from the journal: nothing ran here
    int refusedVersion_ = 0;
    QString detail_;
    TWrongReply reply_;
    int percent_ = 0, block_ = 0, blocks_ = 0;
    QString image_, sha256_, serial_, sentSha256_;
    QStringList log_;
    QElapsedTimer clock_, heard_, spoke_;  // spoke_: the last log line or progress
    qint64 silentAtEnd_ = 0;
    QDateTime endedAt_;
    QByteArray folder_;  // the run's folder as bytes, entered by the child before it starts
};

// How a run that ended so shows: passed only when it reported success, and a
// cancel (a signal's status) or a run that got no number neither passed nor
// failed.
TGangRun::TState StateOfRun(const TRowEnding &ending);

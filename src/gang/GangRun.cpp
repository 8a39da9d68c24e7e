#include "GangRun.h"

#include "Endings.h"
#include "EventFormat.h"
#include "RawNames.h"
#include "RunRecord.h"
#include "RunTypes.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

QStringList GangRunArguments(int pollMs) {
    QStringList arguments{QStringLiteral("--batch"), QStringLiteral("--events")};
    if (pollMs > 0 && pollMs != kDefaultPollMs)
        arguments << QStringLiteral("--poll-ms") << QString::number(pollMs);
    return arguments;
}

TGangRun::TGangRun(const TGangDevice &device, QObject *parent) : QObject(parent), device_(device) {
    // A child that outlives the view would hold its port with nobody watching:
    // should the view die, the child is cancelled as Cancel does.
    // The folder is entered here, by its bytes, and the child told ".": an
    // argument would reach it re-encoded, and a name that is not UTF-8 changed.
    // Looked up before the fork: the child only calls what is safe there.
    const int cannotStart = ExitCodeOf(TEnding::ChildCannotStart);
    child_.setChildProcessModifier([this, cannotStart] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The view's cancel, whatever the view itself was told to ignore.
        ::signal(SIGTERM, SIG_DFL);
        if (::chdir(folder_.constData()) != 0)
            ::_exit(cannotStart);
    });
    connect(&child_, &QProcess::readyReadStandardOutput, this, &TGangRun::ReadEvents);
    connect(&child_, &QProcess::readyReadStandardError, this, &TGangRun::ReadErrors);
    connect(&child_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        ReadEvents();
        ReadErrors();
        End(how == QProcess::CrashExit ? ChildKilledBy(code) : ChildExitedWithoutReport(code));
    });
    connect(&child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            End(ChildCouldNotStart(QStringLiteral("%1: %2").arg(child_.program(), child_.errorString()).toStdString()));
    });
}

TGangRun::~TGangRun() {
    if (child_.state() != QProcess::NotRunning) {
        Cancel();
        WaitOrKill(10000);
    }
}

double TGangRun::Seconds() const {
    if (state_ == Running)
        return clock_.elapsed() / 1000.0;
    return seconds_;
}

void TGangRun::Start(const TGangChild &child, const QString &folder) {
    if (state_ == Running)
        return;
    state_ = Running;
    restored_ = false;
    ending_.clear();
    status_ = 0;
    seconds_ = 0;
    reported_ = false;
    refusedVersion_ = 0;
    detail_.clear();
    reply_ = {};
    percent_ = block_ = blocks_ = 0;
    image_.clear();
    sha256_.clear();
    serial_.clear();
    sentSha256_.clear();
    log_.clear();
    clock_.start();
    heard_.start();
    spoke_.start();
    silentAtEnd_ = 0;
    folder_ = NameBytes(folder);
    // A link whose name is not UTF-8 is given as the device it leads to.
    const QByteArray path = NameBytes(device_.path);
    const QString port = QString::fromUtf8(path).toUtf8() == path ? device_.path : device_.target;
    child_.start(child.program, child.arguments + QStringList{QStringLiteral("--port"), QStringLiteral("COM1=") + port,
                                                              QStringLiteral(".")});
    emit Changed();
}

void TGangRun::Restore(const TJournalEntry &run) {
    if (state_ == Running)
        return;
    state_ = StateOfRun(RowEndingOf(run.status, run.ending));
    restored_ = true;
    reply_ = {};
    endedAt_ = run.when;
    ending_ = run.ending;
    status_ = run.status;
    seconds_ = run.seconds;
    image_ = run.image;
    sha256_ = run.sha256;
    serial_ = run.serial;
    sentSha256_ = run.sentSha256;
    // Where the run stopped, as far as its line says.
    percent_ = run.percent;
    block_ = run.block;
    blocks_ = run.blocks;
    log_ = QStringList{QStringLiteral("(the journal's last run of this board, ended %1: %2)")
                           .arg(run.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), run.ending)};
    if (!sentSha256_.isEmpty())
        log_.append(SentImageLine(serial_, sentSha256_));
    emit Changed();
}

QString SentImageLine(const QString &serial, const QString &sentSha256) {
    return QStringLiteral("(the image as sent, No. %1 written in: SHA-256 %2)").arg(serial, sentSha256);
}

QString TGangRun::RecordedEnding() const {
    // A run read back from the journal has its ending as it was recorded.
    if (state_ == Running || state_ == Idle || restored_)
        return ending_;
    return ::RecordedEnding(ending_, status_, !serial_.isEmpty(), block_ > 0);
}

void TGangRun::Cancel() {
    if (child_.state() != QProcess::NotRunning)
        child_.terminate();
}

void TGangRun::WaitOrKill(int ms) {
    if (child_.state() == QProcess::NotRunning)
        return;
    if (!child_.waitForFinished(ms)) {
        child_.kill();
        child_.waitForFinished(-1);
    }
}

void TGangRun::ReadEvents() {
    heard_.start();
    while (child_.canReadLine())
        Handle(child_.readLine());
}

void TGangRun::ReadErrors() {
    heard_.start();
    child_.setReadChannel(QProcess::StandardError);
    while (child_.canReadLine())
        log_.append(QString::fromUtf8(child_.readLine()).trimmed());
    child_.setReadChannel(QProcess::StandardOutput);
    emit Changed();
}

void TGangRun::Handle(const QByteArray &eventLine) {
    namespace Event = RunEvents::Event;
    namespace Field = RunEvents::Field;
    if (refusedVersion_)
        return;  // nothing more of that stream can be read
    const QJsonObject e = QJsonDocument::fromJson(eventLine).object();
    const QString event = e.value(Field::Event).toString();
    if (event == Event::Start) {
        const int version = e.value(Field::Version).toInt(-1);
        if (version == RunEvents::kVersion)
            return;
        // Fields of another version may mean other things: the run is
        // cancelled before it opens the port rather than shown wrongly.
        refusedVersion_ = version;
        Cancel();
    } else if (event == Event::Log) {
        spoke_.start();
        log_.append(e.value(Field::Text).toString());
    } else if (event == Event::Progress) {
        // The gauge's reset at the end of a run is no progress.
        const int percent = e.value(Field::Percent).toInt();
        spoke_.start();
        if (percent < percent_)
            return;
        percent_ = percent;
        block_ = qMax(block_, e.value(Field::Block).toInt());
        blocks_ = e.value(Field::Blocks).toInt();
    } else if (event == Event::Image) {
        image_ = e.value(Field::Name).toString();
        sha256_ = e.value(Field::Sha256).toString();
        serial_ = e.value(Field::Serial).toString();
        sentSha256_ = e.value(Field::SentSha256).toString();
        // The Image column shows the image's own SHA-256; the log keeps the one sent too.
        if (!sentSha256_.isEmpty())
            log_.append(SentImageLine(serial_, sentSha256_));
    } else if (event == Event::End) {
        silentAtEnd_ = spoke_.elapsed();
        reported_ = true;
        const TRowEnding end = RowEndingOfEvent(e);
        ending_ = end.text;
        status_ = end.status;
        seconds_ = e.value(Field::Seconds).toDouble();
        detail_ = end.detail;
        reply_ = end.reply;
    } else {
        return;  // box (standard error carries its text) and events of later versions
    }
    emit Changed();
}

void TGangRun::End(const TChildEnding &child) {
    if (state_ != Running)
        return;
    if (!reported_) {
        silentAtEnd_ = spoke_.elapsed();
        status_ = child.status;
        ending_ = refusedVersion_ ? RefusedVersionText(refusedVersion_) : QString::fromStdString(child.text);
        seconds_ = clock_.elapsed() / 1000.0;
    }
    // A stream this view cannot read is a failure to look into, whatever
    // the cancel made the run's own status.
    state_ = refusedVersion_ ? Failed : StateOfRun(RowEnding());
    endedAt_ = QDateTime::currentDateTime();
    emit Changed();
    emit Finished();
}

TGangRun::TState StateOfRun(const TRowEnding &run) {
    switch (OutcomeOf(run)) {
    case TRunOutcome::Passed: return TGangRun::Passed;
    case TRunOutcome::Cancelled: return TGangRun::Cancelled;
    case TRunOutcome::NotStarted: return TGangRun::NotStarted;
    case TRunOutcome::Failed: break;
    }
    return TGangRun::Failed;
}

QString TGangRun::RefusedVersionText(int version) {
    return QStringLiteral("the run's events are of version %1; this view reads version %2")
        .arg(version < 0 ? QStringLiteral("(none)") : QString::number(version))
        .arg(RunEvents::kVersion);
}

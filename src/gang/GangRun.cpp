#include "GangRun.h"

#include "RawNames.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// A run the child never reported the end of: it was killed or could not start.
constexpr int kCannotStart = 127;
}  // namespace

TGangRun::TGangRun(const TGangDevice &device, QObject *parent) : QObject(parent), device_(device) {
    // A child that outlives the view would hold its port with nobody watching:
    // should the view die, the child is cancelled as Cancel does.
    // The folder is entered here, by its bytes, and the child told ".": an
    // argument would reach it re-encoded, and a name that is not UTF-8 changed.
    child_.setChildProcessModifier([this] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::chdir(folder_.constData()) != 0)
            ::_exit(kCannotStart);
    });
    connect(&child_, &QProcess::readyReadStandardOutput, this, &TGangRun::ReadEvents);
    connect(&child_, &QProcess::readyReadStandardError, this, &TGangRun::ReadErrors);
    connect(&child_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        ReadEvents();
        ReadErrors();
        if (how == QProcess::CrashExit)
            End(128 + code, QStringLiteral("ended by signal %1").arg(code));
        else
            End(code, QStringLiteral("ended with status %1 and no report").arg(code));
    });
    connect(&child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            End(kCannotStart, QStringLiteral("cannot start %1: %2").arg(child_.program(), child_.errorString()));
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
    ending_.clear();
    status_ = 0;
    seconds_ = 0;
    reported_ = false;
    percent_ = block_ = blocks_ = 0;
    image_.clear();
    sha256_.clear();
    log_.clear();
    clock_.start();
    heard_.start();
    folder_ = NameBytes(folder);
    // A link whose name is not UTF-8 is given as the device it leads to.
    const QByteArray path = NameBytes(device_.path);
    const QString port = QString::fromUtf8(path).toUtf8() == path ? device_.path : device_.target;
    child_.start(child.program, child.arguments + QStringList{QStringLiteral("--port"), QStringLiteral("COM1=") + port,
                                                              QStringLiteral(".")});
    emit Changed();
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

void TGangRun::Handle(const QByteArray &line) {
    const QJsonObject e = QJsonDocument::fromJson(line).object();
    const QString event = e.value(QLatin1String("event")).toString();
    if (event == QLatin1String("log")) {
        log_.append(e.value(QLatin1String("text")).toString());
    } else if (event == QLatin1String("progress")) {
        // The gauge's reset at the end of a run is no progress.
        const int percent = e.value(QLatin1String("percent")).toInt();
        if (percent < percent_)
            return;
        percent_ = percent;
        block_ = qMax(block_, e.value(QLatin1String("block")).toInt());
        blocks_ = e.value(QLatin1String("blocks")).toInt();
    } else if (event == QLatin1String("image")) {
        image_ = e.value(QLatin1String("name")).toString();
        sha256_ = e.value(QLatin1String("sha256")).toString();
    } else if (event == QLatin1String("end")) {
        reported_ = true;
        ending_ = e.value(QLatin1String("ending")).toString();
        status_ = e.value(QLatin1String("status")).toInt();
        seconds_ = e.value(QLatin1String("seconds")).toDouble();
    } else {
        return;  // start, box (standard error carries its text) and events of later versions
    }
    emit Changed();
}

void TGangRun::End(int status, const QString &ending) {
    if (state_ != Running)
        return;
    if (!reported_) {
        status_ = status;
        ending_ = ending;
        seconds_ = clock_.elapsed() / 1000.0;
    }
    state_ = StateOfRun(status_, ending_);
    emit Changed();
    emit Finished();
}

TGangRun::TState StateOfRun(int status, const QString &ending) {
    switch (status) {
    case 128 + SIGHUP:
    case 128 + SIGINT:
    case 128 + SIGQUIT:
    case 128 + SIGTERM:
        return TGangRun::Cancelled;
    case 0:
        return ending == QLatin1String("success download") ? TGangRun::Passed : TGangRun::Failed;
    default:
        return TGangRun::Failed;
    }
}

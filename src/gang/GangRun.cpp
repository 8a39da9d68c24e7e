#include "GangRun.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/prctl.h>

namespace {
// A run the child never reported the end of: it was killed or could not start.
constexpr int kCannotStart = 127;
}  // namespace

TGangRun::TGangRun(const TGangDevice &device, QObject *parent) : QObject(parent), device_(device) {
    // A child that outlives the view would hold its port with nobody watching:
    // should the view die, the child is cancelled as Cancel does.
    child_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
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
    serial_.clear();
    sentSha256_.clear();
    log_.clear();
    clock_.start();
    child_.start(child.program,
                 child.arguments + QStringList{QStringLiteral("--port"),
                                               QStringLiteral("COM1=") + device_.path, folder});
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
    while (child_.canReadLine())
        Handle(child_.readLine());
}

void TGangRun::ReadErrors() {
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
        percent_ = e.value(QLatin1String("percent")).toInt();
        block_ = e.value(QLatin1String("block")).toInt();
        blocks_ = e.value(QLatin1String("blocks")).toInt();
    } else if (event == QLatin1String("image")) {
        image_ = e.value(QLatin1String("name")).toString();
        sha256_ = e.value(QLatin1String("sha256")).toString();
        serial_ = e.value(QLatin1String("serial")).toString();
        sentSha256_ = e.value(QLatin1String("sent_sha256")).toString();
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
    state_ = reported_ && status_ == 0 ? Passed : Failed;
    emit Changed();
    emit Finished();
}

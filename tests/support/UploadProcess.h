// One `upload` process in a folder, as the end-to-end tests start it: with
// no display, its output collected, its exit status read back.
#pragma once

#include "LoaderProcess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <sys/types.h>

constexpr int kUploadRunLimitMs = 90000;

class Upload {
public:
    // `setUp` may redirect the output or change the child before it starts;
    // `program` is the upload program unless a shell is to start it.
    Upload(const QString &folder, const QStringList &args, const std::function<void(QProcess &)> &setUp = {},
           const QString &program = QStringLiteral(UPLOAD_PATH)) {
        process_.setProcessEnvironment(Headless());
        process_.setWorkingDirectory(folder);
        if (setUp)
            setUp(process_);
        process_.start(program, args);
    }
    ~Upload() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // False when it had not ended within `ms`.
    bool Finish(int ms = kUploadRunLimitMs) {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(ms))
            return false;
        out_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return true;
    }
    // Waits until standard output holds `text`.
    bool WaitForOutput(const QString &text, int ms) {
        QElapsedTimer t;
        t.start();
        while (!out_.contains(text)) {
            if (t.elapsed() > ms || !process_.waitForReadyRead(int(ms - t.elapsed())))
                return false;
            out_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        }
        return true;
    }
    QProcess &Process() { return process_; }
    pid_t Pid() { return static_cast<pid_t>(process_.processId()); }
    int ExitCode() const {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -process_.exitCode();
    }
    QString Out() const { return out_; }
    QString Err() const { return err_; }
    QStringList OutLines() const { return out_.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
    QProcess process_;
    QString out_, err_;
};

// What a failed assertion prints: both sides' words.
inline std::string Context(const Upload &upload, const LoaderProcess &loader) {
    return "stdout:\n" + upload.Out().toStdString() + "\nstderr:\n" + upload.Err().toStdString() +
           "\nloader log:\n" + loader.Log().toStdString();
}

// The simulated loader program on a pseudo-terminal, and a scratch folder
// holding simple.dat, the image it names and the loader's flash file and log:
// everything an upload needs but the uploader itself.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// This environment without a display or a chosen Qt platform: as over SSH.
QProcessEnvironment Headless();

// `head` (code, data) followed by erased flash (0xFF) up to the image size.
QByteArray FirmwareImage(QByteArray head);
// Code-like words, then erased flash: the image most end-to-end runs upload.
QByteArray TestFirmware();

class LoaderProcess {
public:
    // Starts `loader` (the simloader program) with `loaderArgs` plus the
    // folder's flash file; the folder gets simple.dat naming `image`. The
    // loader drops a run only after a minute of host silence, unless `loaderArgs`
    // gives its own --host-timeout.
    LoaderProcess(const QString &loader, const QByteArray &image, const QStringList &loaderArgs);
    ~LoaderProcess();
    LoaderProcess(const LoaderProcess &) = delete;
    LoaderProcess &operator=(const LoaderProcess &) = delete;

    // Empty when the loader did not start.
    QString PtyPath() const { return pty_; }
    QString Folder() const { return dir_.path(); }
    // Everything the loader has logged so far.
    QString Log() const;
    QProcess &Process() { return loader_; }
    QByteArray Image() const { return image_; }
    QByteArray Flash() const;
    // Waits up to `ms` for `text` to appear in the loader's log.
    bool WaitForLog(const QString &text, int ms) const;

private:
    QTemporaryDir dir_;
    QByteArray image_;
    QProcess loader_;
    QString pty_;
};

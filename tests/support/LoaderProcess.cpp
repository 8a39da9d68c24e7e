#include "LoaderProcess.h"

#include <random>

#include "RunTypes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {
const char kFlashName[] = "flash.bin";
const char kLoaderLogName[] = "loader.log";
constexpr int kLoaderStartMs = 10000;
// The host silence mid-run after which the loader drops the run, unless a test
// gives its own: a minute. The kernel hands a pseudo-terminal's bytes over in
// a worker that a loaded machine can keep off the CPU, in either direction:
// with three busy loops beside four to eight runs on 2 cores, a byte took
// 4 to 10 s to cross an idle pseudo-terminal, and the kernel reported its
// workers stalled for 30 to 59 s. A run dropped for a silence the host never
// chose is waited on without end, as the protocol's waits are; tests of a
// device's own impatience give theirs.
const char kHostPatienceMs[] = "60000";

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

QProcessEnvironment Headless() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

QByteArray TestFirmware() {
    std::mt19937 random(983040);
    QByteArray head;
    while (head.size() < 4096) {
        const uint32_t w = random() % 64 * 0x01010101u;
        head.append(reinterpret_cast<const char *>(&w), sizeof w);
    }
    return FirmwareImage(head);
}

QByteArray FirmwareImage(QByteArray head) {
    head.truncate(kImageSize);
    head.append(kImageSize - head.size(), '\xFF');
    return head;
}

LoaderProcess::LoaderProcess(const QString &loader, const QByteArray &image, const QStringList &loaderArgs)
    : image_(image) {
    QFile config(dir_.filePath(QStringLiteral("simple.dat")));
    QFile imageFile(dir_.filePath(QStringLiteral("image.bin")));
    if (!config.open(QIODevice::WriteOnly) || !imageFile.open(QIODevice::WriteOnly))
        return;
    config.write("image.bin\r\n");
    imageFile.write(image_);
    config.close();
    imageFile.close();

    loader_.setProgram(loader);
    // First, so that a --host-timeout of the test's own wins.
    loader_.setArguments(QStringList{QStringLiteral("--host-timeout"), QLatin1String(kHostPatienceMs)} + loaderArgs +
                         QStringList{QStringLiteral("--flash"), dir_.filePath(kFlashName)});
    loader_.setStandardErrorFile(dir_.filePath(kLoaderLogName));
    loader_.start(QIODevice::ReadOnly);
    // Its one line on standard output is the pseudo-terminal to open.
    while (!loader_.canReadLine() && loader_.waitForReadyRead(kLoaderStartMs)) {
    }
    if (loader_.canReadLine())
        pty_ = QString::fromLocal8Bit(loader_.readLine()).trimmed();
}

LoaderProcess::~LoaderProcess() {
    if (loader_.state() != QProcess::NotRunning) {
        loader_.kill();
        loader_.waitForFinished(kLoaderStartMs);
    }
}

QString LoaderProcess::Log() const { return QString::fromLocal8Bit(ReadAll(dir_.filePath(kLoaderLogName))); }

QByteArray LoaderProcess::Flash() const { return ReadAll(dir_.filePath(kFlashName)); }

bool LoaderProcess::WaitForLog(const QString &text, int ms) const {
    QElapsedTimer t;
    t.start();
    while (!Log().contains(text)) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// A whole upload of a real-sized firmware image at line speed: the real
// window, platform and serial port against `simloader --baud 115200` on a
// pseudo-terminal, at the default cadence and at the quick one (--poll-ms 1),
// printed beside (b) the bound the line's speed, the run's own pauses after
// its sends and the flash write set, and (c) the floor the protocol's pauses
// and polls set for a host whose code costs nothing; with the host's CPU time
// as a share of the wall time. Then the shipped program, unattended, on four
// loaders at once beside one alone.
//
//   upload_bench [--image PATH] [--runs N]
#include "LiveRig.h"
#include "LoaderProcess.h"
#include "ModelLine.h"
#include "UploadEngine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr long kBaud = 115200;
constexpr int kFlashDelayMs = 2000;
constexpr int kRunLimitMs = 10 * 60 * 1000;
// The pauses the run makes after its own sends: three wake-ups, NONO, the
// length, before the checksum read, after END.
constexpr double kFixedPausesS = 7 * 0.1;
constexpr int kQuickPollMs = 1;
constexpr int kDevices = 4;

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `count` uploads at once, each on a loader of its own; wall seconds until
// the last has ended, or -1 when any failed.
double Parallel(const QByteArray &image, int count, double *cpuS) {
    std::vector<std::unique_ptr<LoaderProcess>> loaders;
    for (int i = 0; i < count; ++i) {
        loaders.push_back(std::make_unique<LoaderProcess>(
            QStringLiteral(SIMLOADER_PATH), image,
            QStringList{QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--flash-delay"),
                        QString::number(kFlashDelayMs)}));
        if (loaders.back()->PtyPath().isEmpty())
            return -1;
    }
    const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    std::vector<std::unique_ptr<QProcess>> uploads;
    for (const auto &loader : loaders) {
        uploads.push_back(std::make_unique<QProcess>());
        uploads.back()->setWorkingDirectory(loader->Folder());
        uploads.back()->start(QStringLiteral(UPLOAD_PATH),
                              {QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QString::number(kQuickPollMs),
                               QStringLiteral("--port"), QStringLiteral("COM1=") + loader->PtyPath()});
    }
    bool ok = true;
    for (size_t i = 0; i < uploads.size(); ++i) {
        ok = uploads[i]->waitForFinished(kRunLimitMs) && uploads[i]->exitCode() == 0 &&
             loaders[i]->Flash() == image && ok;
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    *cpuS = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    return ok ? seconds : -1;
}
const QString kSuccess = QStringLiteral("success download");

// The first program of 256 to 512 KiB in /usr/bin, by name: code and data
// the size of a real firmware's, erased flash after it.
QString PickProgram() {
    const QFileInfoList files = QDir(QStringLiteral("/usr/bin")).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        if (file.size() < 256 * 1024 || file.size() > 512 * 1024)
            continue;
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7F" "ELF"))
            return file.filePath();
    }
    return {};
}

struct Floor {
    double ms = 0;  // Start to "success download" on the virtual clock
    int32_t compSize = 0;
    uint64_t toDevice = 0;
    uint64_t toHost = 0;
};

// Notes when the run says it succeeded, on the model clock; boxes go to the
// model line, which keeps them.
class FloorWatch : public TRunObserver {
public:
    FloorWatch(ModelLine &line, Floor &floor) : line_(line), floor_(floor) {}
    void LogLine(const std::string &text) override {
        if (floor_.ms == 0 && QString::fromStdString(text) == kSuccess)
            floor_.ms = line_.NowMs();
    }
    void Box(const std::string &text) override { ShowMessage(QString::fromStdString(text)); }

private:
    ModelLine &line_;
    Floor &floor_;
};

// The same upload by the same engine, on the model line and clock.
Floor ModelRun(int pollMs) {
    ModelLine line(kBaud, kFlashDelayMs);
    TPlatform *previous = SetPlatform(&line);
    Floor floor;
    {
        FloorWatch watch(line, floor);
        const auto run = std::make_unique<TUploadEngine>(line, watch, line);
        run->SetPollMs(pollMs);
        run->Listen();
        run->Run({"COM1", "/dev/ttyS0"});
        floor.compSize = static_cast<int32_t>(run->Blocks().total);
    }
    SetPlatform(previous);
    if (!line.boxes.isEmpty())
        std::fprintf(stderr, "upload_bench: the model run showed \"%s\"\n", qPrintable(line.boxes.first()));
    floor.toDevice = line.BytesToDevice();
    floor.toHost = line.BytesToHost();
    return floor;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QString program;
    int runs = 1;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--image"))
            program = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }
    if (program.isEmpty())
        program = PickProgram();
    QFile source(program);
    if (program.isEmpty() || !source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "upload_bench: no image (give one with --image PATH)\n");
        return 2;
    }
    const QByteArray head = source.read(kImageSize);
    const QByteArray image = FirmwareImage(head);

    LiveRig rig(QStringLiteral(SIMLOADER_PATH), image,
                {QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--flash-delay"),
                 QString::number(kFlashDelayMs)});
    if (rig.PtyPath().isEmpty()) {
        std::fprintf(stderr, "upload_bench: the loader did not start:\n%s\n", qPrintable(rig.LoaderLog()));
        return 2;
    }

    const Floor floor = ModelRun(kDefaultPollMs);
    const Floor quickFloor = ModelRun(kQuickPollMs);
    if (floor.ms <= 0 || quickFloor.ms <= 0) {
        std::fprintf(stderr, "upload_bench: the model run did not succeed\n");
        return 1;
    }
    const int32_t blocks = (floor.compSize + kBlockSize - 1) / kBlockSize;
    const uint64_t lineBytes = floor.toDevice + floor.toHost;
    const double lineBoundS = double(lineBytes) * 10 / kBaud + kFixedPausesS + kFlashDelayMs / 1000.0;

    std::printf("image      %s: %lld bytes, padded with 0xFF to %d\n",
                qPrintable(QFileInfo(program).canonicalFilePath()),
                static_cast<long long>(head.size()), kImageSize);
    std::printf("compressed %d bytes: %d blocks of %d\n", floor.compSize, blocks, kBlockSize);
    std::printf("loader     simloader --baud %ld --flash-delay %d\n", kBaud, kFlashDelayMs);
    std::printf("(b)        %llu bytes to the device + %llu to the host = %llu bytes at %ld bit/s"
                " (10 bits a byte), plus the run's %.1f s of pauses after its sends and the %d ms flash"
                " write: %.3f s\n",
                static_cast<unsigned long long>(floor.toDevice),
                static_cast<unsigned long long>(floor.toHost), static_cast<unsigned long long>(lineBytes),
                kBaud, kFixedPausesS, kFlashDelayMs, lineBoundS);
    std::printf("(c)        the window's own pauses and polls on a virtual clock, every reply arriving"
                " at line speed\n\n");
    std::printf("%-4s %-9s %13s %9s %14s %11s %10s\n", "run", "cadence", "(a) wall [s]", "(a)/(b)", "(c) floor [s]",
                "over (c)", "host CPU");

    int failures = 0;
    for (int run = 1; run <= runs; ++run) {
        for (const int pollMs : {kDefaultPollMs, kQuickPollMs}) {
            const Floor &f = pollMs == kQuickPollMs ? quickFloor : floor;
            rig.Form().PollMs = pollMs;
            const double cpuBefore = CpuSeconds(RUSAGE_SELF);
            rig.Start(kRunLimitMs);
            const double cpuS = CpuSeconds(RUSAGE_SELF) - cpuBefore;
            const double wallS = rig.MsToLine(kSuccess) / 1000;
            const bool ok = wallS > 0 && !rig.TimedOut() && rig.Boxes().isEmpty() && rig.Flash() == image;
            if (!ok) {
                ++failures;
                std::printf("%-4d the run failed:\n%s\n%s\n", run, qPrintable(rig.Log().join('\n')),
                            qPrintable(rig.LoaderLog()));
                continue;
            }
            const QString cadence = pollMs == kDefaultPollMs ? QStringLiteral("default")
                                                                      : QStringLiteral("%1 ms").arg(pollMs);
            std::printf("%-4d %-9s %13.3f %9.3f %14.3f %+10.2f%% %9.2f%%\n", run, qPrintable(cadence), wallS,
                        wallS / lineBoundS, f.ms / 1000, (wallS - f.ms / 1000) / (f.ms / 1000) * 100,
                        cpuS / wallS * 100);
            std::fflush(stdout);
        }
    }

    std::printf("\nthe shipped upload --batch --poll-ms %d, each on a loader of its own:\n", kQuickPollMs);
    double aloneCpu = 0, togetherCpu = 0;
    const double alone = Parallel(image, 1, &aloneCpu);
    const double together = Parallel(image, kDevices, &togetherCpu);
    if (alone <= 0 || together <= 0) {
        std::printf("a run failed\n");
        return 1;
    }
    std::printf("one alone   %8.3f s wall, %6.3f s CPU\n", alone, aloneCpu);
    std::printf("%d at once   %8.3f s wall, %6.3f s CPU in all: %.3f x one alone\n", kDevices, together,
                togetherCpu, together / alone);
    return failures == 0 ? 0 : 1;
}

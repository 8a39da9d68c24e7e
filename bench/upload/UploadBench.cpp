// A whole upload of a real-sized firmware image at line speed: the real
// window, platform and serial port against `simloader --baud 115200` on a
// pseudo-terminal, at the default cadence and at the quick one (--poll-ms 1),
// printed beside (b) the bound the line's speed, the run's own pauses after
// its sends and the flash write set, and (c) the floor the protocol's pauses
// and polls set for a host whose code costs nothing; with the host's CPU time
// as a share of the wall time. Then the shipped program, unattended, on 1, 16,
// 64 and as many loaders at once as the machine holds, beside one alone: each
// run's own wall (the slowest and the median), and the CPU each upload took.
//
//   upload_bench [--image PATH] [--runs N (0: no window runs)] [--at-once N,N,...] [--most N] [--upload PROGRAM]
#include "LiveRig.h"
#include "LoaderProcess.h"
#include "ModelLine.h"
#include "UploadEngine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kBaud = 115200;
constexpr int kFlashDelayMs = 2000;
constexpr int kRunLimitMs = 10 * 60 * 1000;
// The pauses the run makes after its own sends: three wake-ups, NONO, the
// length, before the checksum read, after END.
constexpr double kFixedPausesS = 7 * 0.1;
constexpr int kQuickPollMs = 1;
// At most this many at once unless --most says otherwise: what a line PC's
// bench could hold.
constexpr int kMostAtOnce = 256;

// The program the unattended runs start: the one built beside the benchmark
// unless --upload names another build of it.
QString uploadProgram = QStringLiteral(UPLOAD_PATH);

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a process still running has used so far, from /proc.
double ProcessCpuSeconds(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

struct Together {
    int count = 0;
    double slowestS = -1;  // the longest run, start to end; -1 when any failed
    double medianS = -1;
    double uploadCpuS = 0;  // all the uploads' CPU
    double loaderCpuS = 0;  // all the loaders'
    long peakKiB = 0;       // the largest peak memory of a child ended so far: an upload's
};

// `count` uploads at once, each on a loader of its own, all started before
// the first is looked at; each run's wall from its own start to its end.
Together Parallel(const QByteArray &image, int count) {
    Together t;
    t.count = count;
    std::vector<std::unique_ptr<LoaderProcess>> loaders;
    for (int i = 0; i < count; ++i) {
        loaders.push_back(std::make_unique<LoaderProcess>(
            QStringLiteral(SIMLOADER_PATH), image,
            QStringList{QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--flash-delay"),
                        QString::number(kFlashDelayMs)}));
        if (loaders.back()->PtyPath().isEmpty())
            return t;
    }
    std::vector<double> loaderCpuBefore;
    for (const auto &loader : loaders)
        loaderCpuBefore.push_back(ProcessCpuSeconds(loader->Process().processId()));
    const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QProcess>> uploads;
    std::vector<double> started(count), walls(count, -1);
    QEventLoop loop;
    int running = count;
    for (int i = 0; i < count; ++i) {
        auto upload = std::make_unique<QProcess>();
        upload->setWorkingDirectory(loaders[i]->Folder());
        upload->setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(upload.get(), &QProcess::finished, &loop, [&, i](int code, QProcess::ExitStatus how) {
            const bool ok = how == QProcess::NormalExit && code == 0;
            walls[i] = ok ? clock.nsecsElapsed() / 1e9 - started[i] : -1;
            if (--running == 0)
                loop.quit();
        });
        started[i] = clock.nsecsElapsed() / 1e9;
        upload->start(uploadProgram,
                      {QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QString::number(kQuickPollMs),
                       QStringLiteral("--port"), QStringLiteral("COM1=") + loaders[i]->PtyPath()});
        uploads.push_back(std::move(upload));
    }
    QTimer::singleShot(kRunLimitMs, &loop, &QEventLoop::quit);
    if (running > 0)
        loop.exec();
    for (size_t i = 0; i < loaders.size(); ++i)
        t.loaderCpuS += ProcessCpuSeconds(loaders[i]->Process().processId()) - loaderCpuBefore[i];
    t.uploadCpuS = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    t.peakKiB = u.ru_maxrss;
    bool ok = running == 0;
    for (int i = 0; i < count; ++i)
        ok = ok && walls[i] > 0 && loaders[i]->Flash() == image;
    if (!ok)
        return t;
    std::sort(walls.begin(), walls.end());
    t.slowestS = walls.back();
    t.medianS = walls[walls.size() / 2];
    return t;
}

// The CPU seconds of what every upload does before its port opens: the
// program's start, reading and compressing the image; the median of five
// runs in a folder of their own whose port does not exist.
double StartCpuSeconds(const QByteArray &image) {
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("simple.dat")));
    QFile imageFile(dir.filePath(QStringLiteral("image.bin")));
    if (!config.open(QIODevice::WriteOnly) || !imageFile.open(QIODevice::WriteOnly))
        return -1;
    config.write("image.bin\r\n");
    imageFile.write(image);
    config.close();
    imageFile.close();
    std::vector<double> cpu;
    for (int i = 0; i < 5; ++i) {
        QProcess upload;
        upload.setWorkingDirectory(dir.path());
        upload.setStandardOutputFile(QProcess::nullDevice());
        upload.setStandardErrorFile(QProcess::nullDevice());
        const double before = CpuSeconds(RUSAGE_CHILDREN);
        upload.start(uploadProgram, {QStringLiteral("--batch"), QStringLiteral("--poll-ms"),
                                     QString::number(kQuickPollMs), QStringLiteral("--port"),
                                     QStringLiteral("COM1=") + dir.filePath(QStringLiteral("no-such-port"))});
        if (!upload.waitForFinished(kRunLimitMs))
            return -1;
        cpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - before);
    }
    std::sort(cpu.begin(), cpu.end());
    return cpu[cpu.size() / 2];
}

// How many uploads with their loaders this machine holds at once: three
// quarters of its cores at what one alone took, three quarters of its free
// memory at twice the largest upload's peak, and a pseudo-terminal and some twenty descriptors
// each (raising the soft limit to the hard one); at most `most`.
int MachineHolds(const Together &alone, int most, QString *why) {
    const double coreShare = (alone.uploadCpuS + alone.loaderCpuS) / alone.slowestS;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const int byCpu = coreShare > 0 ? int(0.75 * cores / coreShare) : most;
    long availableKiB = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        long value = 0;
        meminfo >> value;
        if (key == "MemAvailable:")
            availableKiB = value;
        meminfo.ignore(64, '\n');
    }
    // The loader's own memory is smaller than the upload's; counted as much again.
    const int byMemory = alone.peakKiB > 0 ? int(availableKiB * 3 / 4 / (2 * alone.peakKiB)) : most;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const int byFiles = int(files.rlim_cur / 20);
    const int holds = std::max(1, std::min({most, byCpu, byMemory, byFiles}));
    *why = QStringLiteral("cores %1 (%2 at %3 % of a core each), memory %4, descriptors %5, at most %6")
               .arg(cores)
               .arg(byCpu)
               .arg(coreShare * 100, 0, 'f', 2)
               .arg(byMemory)
               .arg(byFiles)
               .arg(most);
    return holds;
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
    // 0: as many as the machine holds.
    std::vector<int> atOnce = {16, 64, 0};
    int most = kMostAtOnce;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--image"))
            program = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(0, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--at-once")) {
            atOnce.clear();
            for (const QString &n : args[i + 1].split(QLatin1Char(',')))
                atOnce.push_back(std::max(1, n.toInt()));
        } else if (args[i] == QLatin1String("--most"))
            most = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--upload"))
            uploadProgram = args[i + 1];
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

    std::printf("\nthe shipped upload --batch --poll-ms %d, each on a loader of its own"
                " (nproc %ld):\n",
                kQuickPollMs, sysconf(_SC_NPROCESSORS_ONLN));
    const Together alone = Parallel(image, 1);
    if (alone.slowestS <= 0) {
        std::printf("the run alone failed\n");
        return 1;
    }
    const double startCpuS = StartCpuSeconds(image);
    std::printf("an upload's start, reading and compressing the image (a run refused at its port):"
                " %.1f ms CPU, %.3f %% of one alone's wall\n",
                startCpuS * 1000, startCpuS / alone.medianS * 100);
    std::printf("%-9s %10s %10s %8s %8s %15s %15s %15s\n", "at once", "slowest", "median", "slowest", "median",
                "CPU per upload", "after start", "per loader");
    std::printf("%-9s %10s %10s %8s %8s %15s %15s %15s\n", "", "[s]", "[s]", "/alone", "/alone", "[% of a core]",
                "[% of a core]", "[% of a core]");
    const auto row = [&](const Together &t) {
        const double perUpload = t.uploadCpuS / t.count;
        std::printf("%-9d %10.3f %10.3f %8.4f %8.4f %15.3f %15.3f %15.3f\n", t.count, t.slowestS, t.medianS,
                    t.slowestS / alone.slowestS, t.medianS / alone.slowestS, perUpload / t.medianS * 100,
                    (perUpload - startCpuS) / t.medianS * 100, t.loaderCpuS / t.count / t.medianS * 100);
        std::fflush(stdout);
    };
    row(alone);
    for (int count : atOnce) {
        if (count == 0) {
            QString why;
            count = MachineHolds(alone, most, &why);
            std::printf("as many as the machine holds: %d (%s)\n", count, qPrintable(why));
        }
        const Together t = Parallel(image, count);
        if (t.slowestS <= 0) {
            std::printf("%-9d a run failed\n", count);
            ++failures;
            continue;
        }
        row(t);
    }
    return failures == 0 ? 0 : 1;
}

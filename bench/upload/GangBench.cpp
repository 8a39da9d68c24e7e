// The gang view flashing many devices at once against one alone: the real
// view in this process, its rows' runs the shipped upload program, each on a
// simulated loader at line speed reached through a link in a folder that
// --ports would match. Prints the wall time of each and their ratio, and the
// longest stall of the view's event loop while the runs went (a 10 ms timer's
// lateness). Not a test.
//
//   gang_bench [--devices N] [--poll-ms N]
#include "GangView.h"
#include "LoaderProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr long kBaud = 115200;
constexpr int kFlashDelayMs = 2000;
constexpr int kTickMs = 10;
constexpr int kRunLimitMs = 10 * 60 * 1000;

// Code-like words for 256 KiB, then erased flash: about as compressible as a
// real program.
QByteArray BenchImage() {
    std::mt19937 random(983040);
    QByteArray head;
    while (head.size() < 256 * 1024) {
        const uint32_t w = random() % 4096 * 0x00010001u;
        head.append(reinterpret_cast<const char *>(&w), sizeof w);
    }
    return FirmwareImage(head);
}

struct Outcome {
    double wallS = -1;   // until the last run ended; -1: a run failed or the loaders did not start
    double stallMs = 0;  // the event loop's longest lateness
    int ticks = 0;
};

Outcome Gang(const QByteArray &image, int devices, int pollMs) {
    Outcome out;
    QTemporaryDir links;
    std::vector<std::unique_ptr<LoaderProcess>> loaders;
    for (int i = 0; i < devices; ++i) {
        loaders.push_back(std::make_unique<LoaderProcess>(
            QStringLiteral(SIMLOADER_PATH), image,
            QStringList{QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--flash-delay"),
                        QString::number(kFlashDelayMs)}));
        if (loaders.back()->PtyPath().isEmpty() ||
            !QFile::link(loaders.back()->PtyPath(), links.filePath(QStringLiteral("loader%1").arg(i, 2, 10, QLatin1Char('0')))))
            return out;
    }
    TGangOptions options;
    options.folder = loaders.front()->Folder();  // simple.dat and the image; every loader has its own flash
    options.portGlobs = {links.filePath(QStringLiteral("loader*"))};
    options.journal = links.filePath(QStringLiteral("journal.csv"));
    options.autoStart = true;
    options.child.program = QStringLiteral(UPLOAD_PATH);
    options.child.arguments = {QStringLiteral("--batch"), QStringLiteral("--events"), QStringLiteral("--poll-ms"),
                               QString::number(pollMs)};

    QElapsedTimer wall;
    wall.start();
    TGangView view(options);
    view.show();
    // The loaders were there before the view opened: they wait for Start all.
    view.StartAll();

    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (out.ticks++ > 0)
            out.stallMs = std::max(out.stallMs, double(sinceTick.nsecsElapsed()) / 1e6 - kTickMs);
        sinceTick.start();
    });
    tick.start(kTickMs);

    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (view.PassedCount() + view.FailedCount() >= devices || wall.elapsed() > kRunLimitMs)
            loop.quit();
    });
    check.start(50);
    loop.exec();
    const double wallS = wall.elapsed() / 1000.0;
    tick.stop();

    bool ok = view.PassedCount() == devices;
    for (const auto &loader : loaders)
        ok = ok && loader->Flash() == image;
    if (!ok) {
        for (const QString &path : view.Paths())
            if (view.Run(path)->State() != TGangRun::Passed)
                std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(view.Run(path)->Ending()));
        return out;
    }
    out.wallS = wallS;
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int devices = 16;
    int pollMs = 1;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--devices"))
            devices = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--poll-ms"))
            pollMs = std::clamp(args[i + 1].toInt(), 1, 100);
    }
    const QByteArray image = BenchImage();
    std::printf("loaders    simloader --baud %ld --flash-delay %d; upload --batch --events --poll-ms %d\n", kBaud,
                kFlashDelayMs, pollMs);
    const Outcome one = Gang(image, 1, pollMs);
    const Outcome many = Gang(image, devices, pollMs);
    if (one.wallS < 0 || many.wallS < 0) {
        std::fprintf(stderr, "gang_bench: a run failed\n");
        return 1;
    }
    std::printf("%-8s %9s %9s %16s\n", "devices", "wall [s]", "ratio", "longest stall");
    std::printf("%-8d %9.2f %9s %13.1f ms\n", 1, one.wallS, "1.00", one.stallMs);
    std::printf("%-8d %9.2f %8.2fx %13.1f ms\n", devices, many.wallS, many.wallS / one.wallS, many.stallMs);
    return 0;
}

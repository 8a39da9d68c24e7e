// A whole upload of a real-sized firmware image at line speed: the real
// window, platform and serial port against `simloader --baud 115200` on a
// pseudo-terminal, printed beside (b) the bound the line's speed sets and
// (c) the floor the protocol's own pauses and polls set for a host whose code
// costs nothing; the last column is our cost above that floor.
//
//   upload_bench [--image PATH] [--runs N]
#include "LiveRig.h"
#include "ModelLine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

constexpr long kBaud = 115200;
constexpr int kFlashDelayMs = 2000;
constexpr int kRunLimitMs = 10 * 60 * 1000;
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

// The same upload by the same window code, on the model line and clock.
Floor ModelRun() {
    ModelLine line(kBaud, kFlashDelayMs);
    TPlatform *previous = SetPlatform(&line);
    Floor floor;
    {
        const auto form = std::make_unique<TForm1>(&line);
        QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, [&] {
            const QStringList &lines = form->Memo1->Lines();
            if (floor.ms == 0 && !lines.isEmpty() && lines.last() == kSuccess)
                floor.ms = line.NowMs();
        });
        form->BitBtn2Click(form->BitBtn2);
        floor.compSize = form->CompSize;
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
    const QByteArray head = source.read(TForm1::kImageSize);
    const QByteArray image = FirmwareImage(head);

    LiveRig rig(QStringLiteral(SIMLOADER_PATH), image,
                {QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--flash-delay"),
                 QString::number(kFlashDelayMs)});
    if (rig.PtyPath().isEmpty()) {
        std::fprintf(stderr, "upload_bench: the loader did not start:\n%s\n", qPrintable(rig.LoaderLog()));
        return 2;
    }

    const Floor floor = ModelRun();
    if (floor.ms <= 0) {
        std::fprintf(stderr, "upload_bench: the model run did not succeed\n");
        return 1;
    }
    const int32_t blocks = (floor.compSize + TForm1::kBlockSize - 1) / TForm1::kBlockSize;
    const uint64_t lineBytes = floor.toDevice + floor.toHost;
    const double lineBoundS = double(lineBytes) * 10 / kBaud + kFlashDelayMs / 1000.0;
    const double floorS = floor.ms / 1000;

    std::printf("image      %s: %lld bytes, padded with 0xFF to %d\n",
                qPrintable(QFileInfo(program).canonicalFilePath()),
                static_cast<long long>(head.size()), TForm1::kImageSize);
    std::printf("compressed %d bytes: %d blocks of %d\n", floor.compSize, blocks, TForm1::kBlockSize);
    std::printf("loader     simloader --baud %ld --flash-delay %d\n", kBaud, kFlashDelayMs);
    std::printf("(b)        %llu bytes to the device + %llu to the host = %llu bytes at %ld bit/s"
                " (10 bits a byte), plus the %d ms flash write\n",
                static_cast<unsigned long long>(floor.toDevice),
                static_cast<unsigned long long>(floor.toHost), static_cast<unsigned long long>(lineBytes),
                kBaud, kFlashDelayMs);
    std::printf("(c)        the window's own pauses and polls on a virtual clock, every reply arriving"
                " at line speed\n\n");
    std::printf("%-4s %14s %16s %14s %16s %12s\n", "run", "(a) wall [s]", "(b) line [s]", "(c) floor [s]",
                "preparation [s]", "over floor");

    int failures = 0;
    for (int run = 1; run <= runs; ++run) {
        rig.Start(kRunLimitMs);
        const double wallS = rig.MsToLine(kSuccess) / 1000;
        const bool ok = wallS > 0 && !rig.TimedOut() && rig.Boxes().isEmpty() && rig.Flash() == image;
        if (!ok) {
            ++failures;
            std::printf("%-4d the run failed:\n%s\n%s\n", run, qPrintable(rig.Log().join('\n')),
                        qPrintable(rig.LoaderLog()));
            continue;
        }
        std::printf("%-4d %14.3f %16.3f %14.3f %16.3f %+11.2f%%\n", run, wallS, lineBoundS, floorS,
                    rig.MsToLine(QStringLiteral("Waing BABO")) / 1000, (wallS - floorS) / floorS * 100);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

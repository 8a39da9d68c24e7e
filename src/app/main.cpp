// The program the starter loads: the command line, then --help, the list of
// serial devices, or one run unattended (--batch), on Qt's core and serial
// libraries alone, so that a run on a production line starts within a few
// milliseconds. Whatever needs Qt's GUI (the window, the gang view, the shift
// report, an approval) is the other half's (GuiMain.cpp), loaded only then.
#include "BatchRun.h"
#include "CancelSignals.h"
#include "CommandLine.h"
#include "Endings.h"
#include "ListPorts.h"
#include "ProgramStart.h"
#include "RawNames.h"
#include "RunSignals.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <type_traits>

extern "C" __attribute__((visibility("default"))) int UploadProgramMain(int argc, char *argv[], const sigset_t *before);

namespace {

// The other half, from beside this one, run on the same arguments; the
// signals stay held until it catches them itself.
int RunGuiHalf(int argc, char *argv[], const sigset_t *before) {
    Dl_info self{};
    std::string path = UPLOAD_GUI_LIBRARY;
    if (dladdr(reinterpret_cast<void *>(&UploadProgramMain), &self) && self.dli_fname) {
        const char *slash = std::strrchr(self.dli_fname, '/');
        if (slash)
            path = std::string(self.dli_fname, slash + 1) + UPLOAD_GUI_LIBRARY;
    }
    TUploadProgramMain run = nullptr;
    if (void *gui = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
        *reinterpret_cast<void **>(&run) = dlsym(gui, UPLOAD_PROGRAM_ENTRY);
    if (!run) {
        // As the starter says it of this half.
        std::fprintf(stderr, "upload: cannot load %s: %s\n", UPLOAD_GUI_LIBRARY, dlerror());
        return 127;
    }
    return run(argc, argv, before);
}

}  // namespace

// The program's main, called by the starter (Starter.c) once it has loaded
// the program with the signals that cancel a run held back.
extern "C" __attribute__((visibility("default"))) int UploadProgramMain(int argc, char *argv[], const sigset_t *before) {
    static_assert(std::is_same_v<decltype(&UploadProgramMain), TUploadProgramMain>, "the starter's entry");
    // Everything that needs no window is settled before Qt looks for a display.
    TUploadOptions options;
    if (!ReadCommandLine(argc, argv, &options))
        return ExitCodeOf(TEnding::CommandLine);
    if (NeedsGui(options))
        return RunGuiHalf(argc, argv, before);
    // A signal that came while the program loaded, or comes while it starts,
    // is a cancel like any other, seen once the run is there to be cancelled.
    CatchSignalsHeldSinceStart(*before);
    if (options.help) {
        std::fputs(qPrintable(HelpText(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName())), stdout);
        return 0;
    }
    if (options.listPorts) {
        const QStringList lines = SerialPortLines(SystemSerialDevices());
        for (const QString &line : lines)
            std::printf("%s\n", qPrintable(line));
        if (lines.isEmpty())
            std::fprintf(stderr, "upload: no serial ports found\n");
        return 0;
    }
    // The window is never shown: no display is needed, nor Qt's GUI.
    const TStartRefusal refused = SettleStart(options);
    if (refused.Refused()) {
        std::fprintf(stderr, "upload: %s\n", qPrintable(refused.line));
        return ExitCodeOf(TEnding::CommandLine);
    }
    qInstallMessageHandler(KeepOnlyQtFailures);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Upload"));
    return RunBatch(options);
}

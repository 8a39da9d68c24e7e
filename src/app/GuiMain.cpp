// The half of the program on Qt's GUI, which the other half (main.cpp) loads
// for a command line that asks for it: the window and its message loop, the
// gang view, the shift report, an approval.
#include "ApprovalCommand.h"
#include "BatchRecord.h"
#include "BuildRun.h"
#include "CancelSignals.h"
#include "Comm32.h"
#include "CommandLine.h"
#include "Endings.h"
#include "GangView.h"
#include "NumberSources.h"
#include "PortList.h"
#include "ProgramStart.h"
#include "RawNames.h"
#include "ReportMain.h"
#include "RunSignals.h"
#include "UploadMain.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <type_traits>

namespace {

bool HaveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// A start refused (a journal or a folder that cannot be): one line on standard
// error and status 2 for scripts; for a worker who started the window from the
// menu, with no terminal to read, the same reason in a box first.
int RefuseAtStart(int &argc, char **argv, const TUploadOptions &options, const QString &line) {
    std::fprintf(stderr, "upload: %s\n", qPrintable(line));
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!options.batch && display && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, QStringLiteral("Simple upload"),
                              QStringLiteral("Simple upload cannot start:\n\n%1").arg(line));
    }
    return ExitCodeOf(TEnding::CommandLine);
}

int RunWindow(QApplication &app, const TUploadOptions &options) {
    auto run = std::make_unique<TBuiltRun>(TRunSettings{options.pollMs, options.select, nullptr});
    TForm1 *Form1 = &run->Form();
    for (const auto &[name, device] : options.ports)
        Form1->MapPort(name.mid(3).toInt() - 1, device);
    // After COM1..COM6, the serial devices present, so an adapter can be
    // chosen in the window without --port.
    FollowSerialDevices(*Form1, SystemSerialDevices);

    // SIGHUP, SIGINT, SIGTERM and SIGQUIT end the program as closing the window does,
    // but a run in progress is cancelled first rather than left with the port
    // mid-block.
    const TSignalEnding signalEnding(
        CancelRunOnSignal([Form1](TEnding why) { Form1->RequestCancel(why); }, [] { Application->Terminate(); }));

    Form1->show();
    const int rc = app.exec();
    run.reset();
    return signalEnding.ExitStatus(rc);
}

// Several devices, a row and a child run each. SIGINT and SIGTERM close the
// view as its close box does, without asking: every run is cancelled and
// waited for first.
int RunGang(QApplication &app, const TUploadOptions &options) {
    TGangOptions gang;
    gang.folder = CurrentFolderName();
    gang.portGlobs = options.portGlobs;
    gang.journal = options.journal;
    gang.station = options.station;
    // The rows' runs take their numbers from the database too: they are told
    // where without the password, which reaches them out of sight of ps.
    const std::string password = OpenNumberSource(options.serial.store, options.journal)->Password();
    if (options.serial.on && !password.empty())
        qputenv("PGPASSWORD", QByteArray::fromStdString(password));
    gang.autoStart = options.autoStart;
    if (options.timeoutSeconds > 0)
        gang.timeoutSeconds = options.timeoutSeconds;
    gang.child.arguments = GangRunArguments(options.pollMs) + RowSerialArguments(options);
    TGangView view(gang);
    const TSignalEnding signalEnding([&](int) { view.CloseWithoutAsking(); });
    view.show();
    const int rc = app.exec();
    return signalEnding.ExitStatus(rc);
}

}  // namespace

// The main of this half, called by the other half (main.cpp) with what the
// starter gave it, for a command line that NeedsGui.
extern "C" __attribute__((visibility("default"))) int UploadProgramMain(int argc, char *argv[], const sigset_t *before) {
    // Before anything else: a signal that came while the program loaded, or
    // comes while it starts, is a cancel like any other, seen once the run
    // is there to be cancelled.
    CatchSignalsHeldSinceStart(*before);
    static_assert(std::is_same_v<decltype(&UploadProgramMain), TUploadProgramMain>, "the starter's entry");
    // The other half has read the command line already: it reads the same.
    TUploadOptions options;
    if (!ReadCommandLine(argc, argv, &options))
        return ExitCodeOf(TEnding::CommandLine);
    if (!options.approve.isEmpty() || !options.revoke.isEmpty())
        return RunApproval(options);
    if (!options.report.isEmpty()) {
        // A document, never a window: no display needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(KeepOnlyQtFailures);
        QApplication app(argc, argv);
        return RunReport({options.report, options.from, options.to, options.station, options.output});
    }
    const TStartRefusal refused = SettleStart(options);
    if (refused.Refused() && !refused.box) {
        std::fprintf(stderr, "upload: %s\n", qPrintable(refused.line));
        return ExitCodeOf(TEnding::CommandLine);
    }
    if (refused.Refused())
        return RefuseAtStart(argc, argv, options, refused.line);
    if (!HaveDisplay()) {
        std::fprintf(stderr, "upload: %s; DISPLAY and WAYLAND_DISPLAY are unset\n",
                     EndingWithNote(TEnding::NoDisplay).c_str());
        return ExitCodeOf(TEnding::NoDisplay);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Upload"));
    return options.gang ? RunGang(app, options) : RunWindow(app, options);
}

// The program block: the command line, then the window and its message loop,
// or the same run unattended (--batch), or the list of serial devices.
#include "BatchRecord.h"
#include "BatchRun.h"
#include "BuildRun.h"
#include "CancelSignals.h"
#include "Comm32.h"
#include "CommandLine.h"
#include "Endings.h"
#include "GangView.h"
#include "ApprovalCommand.h"
#include "NumberSources.h"
#include "ListPorts.h"
#include "PortList.h"
#include "ReportMain.h"
#include "RawNames.h"
#include "RunRecord.h"
#include "RunSignals.h"
#include "StartFolder.h"
#include "UploadMain.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <type_traits>

namespace {

QStringList Arguments(int argc, char *argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << NameFromBytes(QByteArray(argv[i]));  // names keep bytes that are not UTF-8
    return args;
}

// Unattended, standard error carries the run's message boxes for a script to
// read; Qt's own notes about the missing desktop (runtime folder, fonts) are
// not the run's and stay out of it.
void KeepOnlyQtFailures(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "upload: %s\n", qPrintable(message));
}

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

// The program's main, called by the starter (Starter.c) once it has loaded
// the program with the signals that cancel a run held back.
extern "C" __attribute__((visibility("default"))) int UploadProgramMain(int argc, char *argv[], const sigset_t *before) {
    // Before anything else: a signal that came while the program loaded, or
    // comes while it starts, is a cancel like any other, seen once the run
    // is there to be cancelled.
    CatchSignalsHeldSinceStart(*before);
    static_assert(std::is_same_v<decltype(&UploadProgramMain), TUploadProgramMain>, "the starter's entry");
    // Everything that needs no window is settled before Qt looks for a display.
    TUploadOptions options;
    QString error;
    if (!ParseCommandLine(Arguments(argc, argv), &options, &error)) {
        std::fprintf(stderr, "upload: %s (see upload --help)\n", qPrintable(ShowName(error)));
        return ExitCodeOf(TEnding::CommandLine);
    }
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
    if (!options.approve.isEmpty() || !options.revoke.isEmpty())
        return RunApproval(options);
    if (!options.report.isEmpty()) {
        // A document, never a window: no display needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(KeepOnlyQtFailures);
        QApplication app(argc, argv);
        return RunReport({options.report, options.from, options.to, options.station, options.output});
    }
    // Device paths are the caller's, relative to where the program was started.
    for (auto &[name, path] : options.ports) {
        const QString device = DevicePath(path, &error);
        if (device.isEmpty()) {
            std::fprintf(stderr, "upload: --port %s: %s\n", qPrintable(name), qPrintable(ShowName(error)));
            return ExitCodeOf(TEnding::CommandLine);
        }
        path = device;
    }
    // So are the gang view's patterns and journal.
    for (QString &glob : options.portGlobs)
        glob = QFileInfo(glob).absoluteFilePath();
    if (!options.journal.isEmpty()) {
        options.journal = OpenRunRecord(options.journal)->AbsolutePath();
        // Refused now rather than found at the first run's end: a FIFO or a
        // device would hold the view, a missing folder record nothing.
        const QString problem = OpenRunRecord(options.journal)->Problem();
        if (!problem.isEmpty())
            return RefuseAtStart(argc, argv, options, QStringLiteral("--") + problem);
    }
    if (!options.serial.store.empty())
        options.serial.store = OpenNumberSource(options.serial.store, options.journal)->AbsolutePath();
    if (!options.folder.isEmpty() && !EnterStartFolder(options.folder, &error))
        return RefuseAtStart(argc, argv, options, ShowName(error));

    if (options.batch) {
        // The window is never shown, so no display is needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(KeepOnlyQtFailures);
    } else if (!HaveDisplay()) {
        std::fprintf(stderr, "upload: %s; DISPLAY and WAYLAND_DISPLAY are unset\n",
                     EndingWithNote(TEnding::NoDisplay).c_str());
        return ExitCodeOf(TEnding::NoDisplay);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Upload"));
    if (options.gang)
        return RunGang(app, options);
    return options.batch ? RunBatch(options) : RunWindow(app, options);
}

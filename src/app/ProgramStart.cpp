/*
 * Turns raw arguments into options that a run can use from any folder. ReadCommandLine fills the
 * options, NeedsGui only looks at them, and SettleStart rewrites their names in place. SettleStart
 * has to come after parsing and before anything opens a port or journal by name.
 */
#include "ProgramStart.h"

#include "NumberSources.h"
#include "RawNames.h"
#include "RunRecord.h"
#include "StartFolder.h"

#include <QFileInfo>

#include <cstdio>

bool ReadCommandLine(int argc, char *argv[], TUploadOptions *options) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << NameFromBytes(QByteArray(argv[i]));  // names keep bytes that are not UTF-8
    QString error;
    if (ParseCommandLine(args, options, &error))
        return true;
    std::fprintf(stderr, "upload: %s (see upload --help)\n", qPrintable(ShowName(error)));
    return false;
}

// Help and the port list win over all else; a report or an approval needs the GUI half even with
// batch set.
bool NeedsGui(const TUploadOptions &options) {
    if (options.help || options.listPorts)
        return false;
    return !options.batch || !options.report.isEmpty() || !options.approve.isEmpty() || !options.revoke.isEmpty();
}

void KeepOnlyQtFailures(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "upload: %s\n", qPrintable(message));
}

// Entering the folder comes last, since relative names resolve against the current folder. A
// refusal leaves earlier names already rewritten.
TStartRefusal SettleStart(TUploadOptions &options) {
    QString error;
    for (auto &[name, path] : options.ports) {
        const QString device = DevicePath(path, &error);
        if (device.isEmpty())
            return {QStringLiteral("--port %1: %2").arg(name, ShowName(error)), false};
        path = device;
    }
    // Works on the text alone, so wildcards survive: started in /home/a, ttyUSB* becomes
    // /home/a/ttyUSB*.
    for (QString &glob : options.portGlobs)
        glob = QFileInfo(glob).absoluteFilePath();
    if (!options.journal.isEmpty()) {
        options.journal = OpenRunRecord(options.journal)->AbsolutePath();
        // Refused now rather than found at the first run's end: a FIFO or a
        // device would hold the view, a missing folder record nothing.
        const QString problem = OpenRunRecord(options.journal)->Problem();
        if (!problem.isEmpty())
            return {QStringLiteral("--") + problem, true};
    }
    // Needs the journal already absolute, as it is passed along here.
    if (!options.serial.store.empty())
        options.serial.store = OpenNumberSource(options.serial.store, options.journal)->AbsolutePath();
    if (!options.folder.isEmpty() && !EnterStartFolder(options.folder, &error))
        return {ShowName(error), true};
    return {};
}

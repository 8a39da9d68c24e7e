// What both halves of the program do with the command line before they run
// anything: its words as names, the caller's relative names made absolute,
// the start folder entered. The half that the starter loads runs --batch with
// Qt's core alone; the window, the gang view, the shift report and the
// approvals are in a half of their own, on Qt's GUI (loaded only for them).
#pragma once

#include "CommandLine.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The program's arguments read into `options`; false, with the one line that
// says why on standard error, for a command line that is refused.
bool ReadCommandLine(int argc, char *argv[], TUploadOptions *options);

// Whether the command line asks for the half on Qt's GUI: the window, the
// gang view, the shift report, an approval. --help, --list-ports and --batch
// need none of it.
bool NeedsGui(const TUploadOptions &options);

// Unattended, standard error carries the run's message boxes for a script to
// read; Qt's own notes (a missing desktop's runtime folder, fonts) are not
// the run's and stay out of it.
void KeepOnlyQtFailures(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Why a start is refused: the line for standard error (empty: not refused),
// and whether a worker who started the window from the menu should see it in
// a box too (not for a --port the command line got wrong).
struct TStartRefusal {
    QString line;
    bool box = false;
    bool Refused() const { return !line.isEmpty(); }
};

// Makes the device paths, the gang view's patterns, the journal and the
// number store the caller's (relative to where the program was started),
// refuses a journal that would hold or lose the runs, then enters the start
// folder.
TStartRefusal SettleStart(TUploadOptions &options);

// `upload --batch`: the window's own run, pressed once with nobody watching.
// The log goes to standard output and the message boxes to standard error as
// they happen; the ending the run recorded becomes the exit status.
#pragma once

#include "CommandLine.h"

#include <QString>

// The text for a terminal or a log file: characters outside printable ASCII
// as \xNN, so device chatter cannot garble either.
QString EscapeForTerminal(const QString &line);

// Runs one upload as the window's Start would and returns the exit status.
// Needs a QApplication (any platform: the window is never shown).
int RunBatch(const TUploadOptions &options);

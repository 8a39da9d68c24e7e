// `upload --batch`: the window's own run, pressed once with nobody watching.
// The log goes to standard output and the message boxes to standard error as
// they happen; the way the run ended becomes the exit status.
#pragma once

#include "CommandLine.h"

#include <QString>

// How the run ended, from what it showed, in the order it showed it: the
// first ending seen decides.
class TBatchOutcome {
public:
    void Box(const QString &text);
    void LogLine(const QString &line);
    // The run was cancelled from outside: time limit, signal, hang-up.
    void Cancelled(int exitCode);
    // A run that showed no ending of its own failed in some other way.
    int ExitCode() const { return code_ < 0 ? exOther : code_; }

private:
    void Decide(int code);
    int code_ = -1;
};

// The text for a terminal or a log file: characters outside printable ASCII
// as \xNN, so device chatter cannot garble either.
QString EscapeForTerminal(const QString &line);

// Runs one upload as the window's Start would and returns the exit status.
// Needs a QApplication (any platform: the window is never shown).
int RunBatch(const TUploadOptions &options);

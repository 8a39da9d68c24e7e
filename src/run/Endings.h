// How a run, or the program, ended: one table that says what the operator is
// shown and which exit status an unattended run gives. The run records its
// ending where it happens; the window, --batch and the event stream only
// read it back. Texts are UTF-8.
#pragma once

#include <string>
#include <vector>

enum class TEnding {
    None,             // no run yet, or the run ended without one of its own
    Success,          // the device wrote its flash
    NoDisplay,        // the window was asked for where there is no display
    CommandLine,      // the command line was refused
    FileError,        // simple.dat or the image is missing, empty or unreadable
    FileSize,         // the image is not 983040 bytes
    CompressedSize,   // the compressed image does not fit the transfer
    ImageUnreadable,  // simple.dat or the image raised an I/O error
    Port,             // the port did not open
    Protocol,         // the device answered out of protocol
    Checksum,         // whole-image checksums differ
    FlashWrite,       // the device failed to write its flash
    HangUp,           // the line dropped while the run waited for the device
    SerialCheck,      // any other failure
    SerialField,      // the board number's place in the image is not erased
    SerialsUsedUp,    // every number of the range has been handed out
    SerialStore,      // no number could be taken from the store
    NotApproved,      // the line's database does not approve the image (never, or no longer)
    ApprovalNotRecorded,  // --approve or --revoke: the database did not take the row
    Cancelled,        // the operator's Cancel
    TimedOut,         // --timeout ran out
    SigHup,           // cancelled by a signal
    SigInt,
    SigTerm,
    SigQuit,
    ImageChanged,     // --expect-sha256: the image read is not the one the run was told
    // The gang view's own, for a row's run that never reported its end.
    ChildCannotStart,  // the run's program could not be started
    ChildKilled,       // the run was killed by a signal: 128 + its number
    // The journal's own, for a run begun and never ended (its PC or program died mid-run).
    NeverEnded,
};

// Where the window shows an ending.
enum class TShownAs { Nothing, Box, Log };

struct TEndingInfo {
    TEnding ending;
    TShownAs shownAs;
    const char *text;  // exactly as shown; %1 stands for a number
    int exitCode;      // for ChildKilled, to which the signal's number is added
    const char *note;  // for the exit table, after the text; may be empty
};

const TEndingInfo &EndingInfo(TEnding ending);
// The ending's text, with `arg` for its %1.
std::string EndingText(TEnding ending, const std::string &arg = {});
int ExitCodeOf(TEnding ending);
// The ending a signal's cancel records; TEnding::None for other signals.
TEnding EndingOfSignal(int signo);

// The ending's text with its note, as the exit table gives it:
// "no display for the window (use --batch)".
std::string EndingWithNote(TEnding ending);

// Every exit status in ascending order with what leads to it, one line
// each, as --help lists them: "  3    File Error, ...".
std::vector<std::string> ExitTableLines();
// The status as the exit table names it: "3", or "128+N" for ChildKilled.
std::string ExitCodeName(const TEndingInfo &e);

// The ending a record gives by its exit status and its text (a run's `end`
// event, a journal's row): the table's row with both, a number standing for
// its %1 (128+N for ChildKilled) and a reason after ChildCannotStart's
// ": ". TEnding::None when no row gives them: a row's run that ended without
// saying how (EndedUnreported), a journal's "not flashed: ..." ending.
TEnding EndingOfRecord(int status, const std::string &text);
// A row's run that exited with `status` and without its end event.
bool EndedUnreported(int status, const std::string &text);

// What the gang view records and shows for a row's run that ended without
// its end event: its status and the row's text.
struct TChildEnding {
    int status;
    std::string text;
};
TChildEnding ChildCouldNotStart(const std::string &why);
TChildEnding ChildKilledBy(int signo);
TChildEnding ChildExitedWithoutReport(int status);
// The rows of the table, for tests that hold the README to it.
const TEndingInfo *EndingsBegin();
const TEndingInfo *EndingsEnd();

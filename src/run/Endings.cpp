/*
 * Keeps one table of the ways a run can end, each with its text, exit status and note, and answers
 * questions from it in both directions. Going out, an ending gives its text and status, and the
 * whole table gives the lines that explain the exit statuses. Coming back, EndingOfRecord finds
 * the ending from a recorded status and text. The texts therefore serve as keys as well as
 * messages: changing one stops records with the old wording from being recognised.
 */
#include "Endings.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>

namespace {
// The signals that cancel a run, by their POSIX numbers, which the exit
// statuses carry on every platform (Ctrl-C is 130 on Windows too).
constexpr int kSigHup = 1, kSigInt = 2, kSigQuit = 3, kSigTerm = 15;

// Exit statuses: 0 success; 1 and 2 the program itself; 3 to 9 the run's own
// endings; 10 the run cancelled from outside; 11 and 12 the board's number;
// 13 an image that changed or is not the one expected; 14 the image the line has not
// approved, 15 an approval not recorded;
// 16 a run the journal found begun and never ended;
// 127 and 128+N the gang view's for a row's run that could not say how it
// ended, 128+N also a signal's cancel.
const TEndingInfo kEndings[] = {
    {TEnding::Success, TShownAs::Log, "success download", 0, ""},
    {TEnding::NoDisplay, TShownAs::Nothing, "no display for the window", 1, "use --batch"},
    {TEnding::CommandLine, TShownAs::Nothing, "command line refused", 2, "one line on standard error says why"},
    {TEnding::FileError, TShownAs::Box, "File Error", 3, ""},
    {TEnding::FileSize, TShownAs::Box, "ERROR : File Size is 983040", 3, ""},
    {TEnding::CompressedSize, TShownAs::Box, "ERROR : Compressed Size %1", 3, ""},
    {TEnding::ImageUnreadable, TShownAs::Box, "ERROR : Serial Check", 3, "simple.dat or the image unreadable"},
    {TEnding::Port, TShownAs::Box, "ERROR : COM Port", 4, ""},
    {TEnding::Protocol, TShownAs::Box, "Invalid Protocolo", 5, ""},
    {TEnding::Checksum, TShownAs::Box, "ERROR : Check Sum", 6, "whole-image checksums differ"},
    {TEnding::FlashWrite, TShownAs::Log, "upload failure (flash write error", 7, ""},
    {TEnding::HangUp, TShownAs::Box, "hangup", 8, "the line dropped while the run waited for the device"},
    {TEnding::SerialCheck, TShownAs::Box, "ERROR : Serial Check", 9, "any other failure"},
    {TEnding::SerialField, TShownAs::Box, "ERROR : Serial Field not blank", 3,
     "--serial: the number's bytes in the image are not all 0xFF"},
    {TEnding::SerialsUsedUp, TShownAs::Box, "ERROR : Serial Numbers Used Up", 11,
     "every number from --serial-first to --serial-last has been handed out"},
    {TEnding::SerialStore, TShownAs::Box, "ERROR : Serial Number Store", 12,
     "no number could be taken: the store could not be read or written, or the database reached"},
    {TEnding::NotApproved, TShownAs::Box, "ERROR : Image Not Approved", 14,
     "a database journal: the image's SHA-256 is not approved for the line, or was revoked"},
    {TEnding::ApprovalNotRecorded, TShownAs::Nothing, "approval not recorded", 15,
     "--approve or --revoke: the database could not be reached, or refused the row"},
    {TEnding::None, TShownAs::Nothing, "no ending", 9, ""},
    {TEnding::Cancelled, TShownAs::Nothing, "cancelled", 9, ""},
    {TEnding::TimedOut, TShownAs::Nothing, "--timeout ran out", 10, "run cancelled"},
    {TEnding::SigHup, TShownAs::Nothing, "cancelled by SIGHUP", 128 + kSigHup, ""},
    {TEnding::SigInt, TShownAs::Nothing, "cancelled by SIGINT", 128 + kSigInt, ""},
    {TEnding::SigQuit, TShownAs::Nothing, "cancelled by SIGQUIT", 128 + kSigQuit, ""},
    {TEnding::SigTerm, TShownAs::Nothing, "cancelled by SIGTERM", 128 + kSigTerm,
     "a second signal ends the program at once"},
    {TEnding::ImageChanged, TShownAs::Box, "ERROR : Image Changed", 13,
     "the image kept changing while it was read, or (--expect-sha256) is not the one expected; refused before the "
     "port opens"},
    {TEnding::ChildCannotStart, TShownAs::Nothing, "cannot start the run", 127,
     "gang view: the program for a row's run is missing or not executable"},
    {TEnding::ChildKilled, TShownAs::Nothing, "ended by signal %1", 128,
     "gang view: a row's run was killed by signal N before it could report its end"},
    {TEnding::NeverEnded, TShownAs::Nothing, "never ended: the board may be half flashed", 16,
     "journal only: a run begun and never ended (its PC or program stopped mid-run), recorded at the next start "
     "on that journal"},
};

// In the exit table "ERROR : Compressed Size %1" reads "... Size N".
std::string TableText(const TEndingInfo &e) {
    std::string text = e.text;
    if (const size_t mark = text.find("%1"); mark != std::string::npos)
        text.replace(mark, 2, "N");
    return text;
}

std::string TableItem(const TEndingInfo &e) {
    std::string item = TableText(e);
    if (*e.note)
        item += std::string(" (") + e.note + ")";
    return item;
}

// A text shorter than the start is compared whole and comes out unequal, so no length check is
// needed here.
bool StartsWith(const std::string &text, const std::string &start) { return text.compare(0, start.size(), start) == 0; }

// The length is checked first because the subtraction is unsigned and would wrap round for a text
// shorter than the end.
bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A whole decimal number, an optional minus sign and digits only, in int's range.
bool WholeNumber(const std::string &text, int *n) {
    // Eleven characters are enough for the longest int, -2147483648, and few enough that the sum
    // below cannot overflow a long long.
    if (text.empty() || text.size() > 11)
        return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // A sign with no digits after it is not a number.
    if (i == text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    // The sign is applied before the range check, so that -2147483648 passes although 2147483648
    // would not.
    if (text[0] == '-')
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return false;
    *n = static_cast<int>(value);
    return true;
}
}  // namespace

const TEndingInfo &EndingInfo(TEnding ending) {
    const auto *found = std::find_if(std::begin(kEndings), std::end(kEndings),
                                     [ending](const TEndingInfo &e) { return e.ending == ending; });
    // An ending without an entry is treated as None. The entry for None must stay in the table, or
    // this call would repeat itself without end.
    return found != std::end(kEndings) ? *found : EndingInfo(TEnding::None);
}

// The argument takes the place of "%1" and is ignored where the text has no such mark.
std::string EndingText(TEnding ending, const std::string &arg) {
    std::string text = EndingInfo(ending).text;
    if (const size_t mark = text.find("%1"); mark != std::string::npos)
        text.replace(mark, 2, arg);
    return text;
}

int ExitCodeOf(TEnding ending) { return EndingInfo(ending).exitCode; }

TEnding EndingOfSignal(int signo) {
    switch (signo) {
    case kSigHup: return TEnding::SigHup;
    case kSigInt: return TEnding::SigInt;
    case kSigTerm: return TEnding::SigTerm;
    case kSigQuit: return TEnding::SigQuit;
    default: return TEnding::None;
    }
}

std::vector<std::string> ExitTableLines() {
    std::map<int, std::pair<std::string, std::vector<std::string>>> byCode;  // status: its name, what leads to it
    for (const TEndingInfo &e : kEndings) {
        // Ending without an ending of its own, or cancelled by the operator in
        // the window: both are "any other failure" to a script.
        if (e.ending == TEnding::None || e.ending == TEnding::Cancelled)
            continue;
        // The map orders the lines by status and gathers the endings that share one, in table
        // order. Status 3, for example, collects the file and image errors on a single line.
        auto &[name, items] = byCode[e.exitCode];
        name = ExitCodeName(e);
        items.push_back(TableItem(e));
    }
    std::vector<std::string> lines;
    for (const auto &[code, row] : byCode) {
        std::string line = "  " + row.first;
        // A short status is padded to six characters with its indent, so "  3" gains three spaces.
        // The max keeps "  128+N", which is seven long, from being cut.
        line.resize(std::max<size_t>(line.size(), 6), ' ');  // the status left-aligned in four columns
        line += ' ';
        for (size_t i = 0; i < row.second.size(); ++i)
            line += (i ? ", " : "") + row.second[i];
        lines.push_back(line);
    }
    return lines;
}

std::string EndingWithNote(TEnding ending) { return TableItem(EndingInfo(ending)); }

std::string ExitCodeName(const TEndingInfo &e) {
    if (e.ending == TEnding::ChildKilled)
        return std::to_string(e.exitCode) + "+N";
    return std::to_string(e.exitCode);
}

// Status and text must both fit, as neither is enough alone: "ERROR : Serial Check" is
// ImageUnreadable with status 3 but SerialCheck with 9.
TEnding EndingOfRecord(int status, const std::string &text) {
    for (const TEndingInfo &e : kEndings) {
        const std::string shown = e.text;
        const size_t mark = shown.find("%1");
        if (mark == std::string::npos) {
            // ChildCouldNotStart appends its reason after a colon, so for this ending the text
            // need only begin with the table's.
            const bool why = e.ending == TEnding::ChildCannotStart && StartsWith(text, shown + ": ");
            if ((text == shown || why) && status == e.exitCode)
                return e.ending;
            continue;
        }
        const std::string before = shown.substr(0, mark), after = shown.substr(mark + 2);
        // The strict comparison demands at least one character in place of "%1"; an empty argument
        // is no match.
        if (text.size() <= before.size() + after.size() || !StartsWith(text, before) || !EndsWith(text, after))
            continue;
        int n = 0;
        const bool number = WholeNumber(text.substr(before.size(), text.size() - before.size() - after.size()), &n);
        // A killed run's status moves with its signal: "ended by signal 9" fits only 128 + 9 =
        // 137. For the other texts with a number, the status is the table's own.
        if (number && status == (e.ending == TEnding::ChildKilled ? e.exitCode + n : e.exitCode))
            return e.ending;
    }
    return TEnding::None;
}

// Builds the text anew for this status and compares, so "ended with status 5 and no report" fits 5
// and no other status. EndingOfRecord gives None for such a record.
bool EndedUnreported(int status, const std::string &text) { return text == ChildExitedWithoutReport(status).text; }

// EndingOfRecord looks for the same ": " after the table's text, so the two must change together.
TChildEnding ChildCouldNotStart(const std::string &why) {
    return {ExitCodeOf(TEnding::ChildCannotStart), EndingText(TEnding::ChildCannotStart) + ": " + why};
}

// The signal goes into both status and text, and EndingOfRecord checks one against the other when
// reading back.
TChildEnding ChildKilledBy(int signo) {
    return {ExitCodeOf(TEnding::ChildKilled) + signo, EndingText(TEnding::ChildKilled, std::to_string(signo))};
}

// The child's status is passed on unchanged and the wording is not in the table; EndedUnreported
// relies on this function to recognise it.
TChildEnding ChildExitedWithoutReport(int status) {
    return {status, "ended with status " + std::to_string(status) + " and no report"};
}

// With EndingsEnd, which points one past the last entry, this lets a caller walk the table in its
// own order.
const TEndingInfo *EndingsBegin() { return std::begin(kEndings); }
const TEndingInfo *EndingsEnd() { return std::end(kEndings); }

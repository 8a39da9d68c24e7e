// The Windows console program's command line: what it accepts, and its
// refusals word for word as the Linux program gives them, with the Linux
// build's own options refused in a line that says so.
#include "ConsoleOptions.h"
#include "ConsoleRun.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Checks the console program's helpers one by one: parsing, the port chosen, text shown on one
// line, the progress line, console events and the start folder. Most tests are tables whose rows
// go through one loop, so a new case is usually a new row. For the parser, expected options are
// the defaults with a few fields changed by With, while ExpectRefused compares whole error texts.
// The start folder test is the one that touches the file system, and it moves the current
// directory of the whole process.
TConsoleOptions With(const std::function<void(TConsoleOptions &)> &change) {
    TConsoleOptions o;
    change(o);
    return o;
}

// Refusals: the arguments after the program's name, and the whole reason.
struct TRefused {
    std::vector<std::string> args;
    const char *error;
};

// Puts the program's name in front of each case's arguments, as the parser expects it at index 0.
// The checks are EXPECT, so one wrong refusal doesn't hide the cases after it, and the expected
// text printed with a failure tells which case it was.
void ExpectRefused(const std::vector<TRefused> &cases) {
    for (const TRefused &c : cases) {
        std::vector<std::string> args{"simple-upload"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TConsoleOptions got;
        std::string error;
        EXPECT_FALSE(ParseConsoleCommandLine(args, &got, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

struct TAccepted {
    const char *what;
    std::vector<std::string> args;  // after the program's name
    TConsoleOptions expected;
};

TEST(ConsoleCommandLine, AcceptsTheRunsOptions) {
    const TAccepted cases[] = {
        {"nothing: the window in the current folder", {}, {}},
        {"a batch run on a COM port mapped by name",
         {"--batch", "--port", "COM1=COM7", "jobs\\board7"},
         With([](TConsoleOptions &o) {
             o.batch = true;
             // A port is kept as a pair, the list's name and the device path to open. COM7 becomes
             // \\.\COM7, the form Windows needs for ports above COM9.
             o.ports = {{"COM1", "\\\\.\\COM7"}};
             o.folder = "jobs\\board7";
         })},
        {"values after =, a single dash, small letters",
         {"-batch", "--select=com2", "--port=com2=com12", "--poll-ms=1", "--timeout", "300"},
         With([](TConsoleOptions &o) {
             o.batch = true;
             // select is an index from 0, so com2 gives 1. In the mapping below, both names typed
             // in small letters come out in capitals.
             o.select = 1;
             o.ports = {{"COM2", "\\\\.\\COM12"}};
             o.pollMs = 1;
             o.timeoutSeconds = 300;
         })},
        {"a device path other than a COM port name is opened as given",
         {"--batch", "--port", "COM3=\\\\.\\CNCA0", "--port", "COM1=COM255"},
         With([](TConsoleOptions &o) {
             o.batch = true;
             o.ports = {{"COM3", "\\\\.\\CNCA0"}, {"COM1", "\\\\.\\COM255"}};
         })},
        {"the hash in capitals is the same hash",
         {"--batch", "--expect-sha256", std::string(32, 'A') + std::string(32, '0')},
         With([](TConsoleOptions &o) {
             o.batch = true;
             // 32 letters and 32 zeros make the 64 digits required. The letters are expected in
             // small form, so a later comparison needs one spelling only.
             o.expectSha256 = std::string(32, 'a') + std::string(32, '0');
         })},
        {"after --, a name that looks like an option is the folder",
         {"--batch", "--", "--select"},
         With([](TConsoleOptions &o) {
             o.batch = true;
             // Without the -- before it, --select would be an option lacking its value.
             o.folder = "--select";
         })},
        {"help and the port list", {"-h", "--list-ports"}, With([](TConsoleOptions &o) {
             o.help = true;
             o.listPorts = true;
         })},
        {"the event stream of a batch run", {"--batch", "--events"}, With([](TConsoleOptions &o) {
             o.batch = true;
             o.events = true;
         })},
    };
    for (const TAccepted &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"simple-upload"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TConsoleOptions got;
        got.select = -7;  // parsing starts from the defaults, whatever was there
        std::string error;
        // An ASSERT, because the fields mean nothing after a refusal; it ends the whole test, so
        // later cases don't run.
        ASSERT_TRUE(ParseConsoleCommandLine(args, &got, &error)) << error;
        // The options are compared field by field. A field added to TConsoleOptions needs its own
        // line here, or a wrong value in it goes unnoticed.
        EXPECT_EQ(got.help, c.expected.help);
        EXPECT_EQ(got.batch, c.expected.batch);
        EXPECT_EQ(got.listPorts, c.expected.listPorts);
        EXPECT_EQ(got.select, c.expected.select);
        EXPECT_EQ(got.timeoutSeconds, c.expected.timeoutSeconds);
        EXPECT_EQ(got.pollMs, c.expected.pollMs);
        EXPECT_EQ(got.folder, c.expected.folder);
        EXPECT_EQ(got.ports, c.expected.ports);
        EXPECT_EQ(got.expectSha256, c.expected.expectSha256);
        EXPECT_EQ(got.events, c.expected.events);
    }
}

// Rows with two mistakes fix which one is reported: a missing or unexpected value wins over an
// unknown option, and several unknown options share one line. A refusal quotes the argument as
// typed, such as com1=COM8, but names the port in its list form, COM1. Control characters in a
// quoted value are escaped, so a newline shows as \x0A and the reason stays one line.
TEST(ConsoleCommandLine, RefusesInTheLinuxProgramsWords) {
    ExpectRefused({
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"--bogus", "-x"}, "Unknown options: bogus, x."},
        {{"---batch"}, "Unknown option '-batch'."},
        {{"--BATCH"}, "Unknown option 'BATCH'."},
        {{"--bogus", "--select"}, "Missing value after '--select'."},
        {{"--batch=1", "--bogus"}, "Unexpected value after '--batch'."},
        {{"-h=3"}, "Unexpected value after '-h'."},
        {{"--select", "COM1", "--select", "COM2"}, "--select given more than once (COM1, COM2)"},
        {{"--select", "COM7"}, "--select COM7: expected one of the list's ports, COM1 to COM6"},
        {{"--select="}, "--select : expected one of the list's ports, COM1 to COM6"},
        {{"--port", "COM1"}, "--port COM1: expected COMn=PATH with COMn one of the list's ports, COM1 to COM6"},
        {{"--port", "COM1="}, "--port COM1=: no device path given"},
        {{"--batch", "--port", "COM1=COM7", "--port", "com1=COM8"},
         "--port com1=COM8: COM1 is already mapped to \\\\.\\COM7"},
        {{"--timeout", "5"}, "--timeout goes with --batch or --gang (in the window, Cancel ends a run)"},
        {{"--batch", "--timeout", "0"}, "--timeout 0: expected a whole number of seconds from 1 to 604800"},
        {{"--poll-ms", "101"}, "--poll-ms 101: expected a whole number of milliseconds from 1 to 100"},
        {{"--expect-sha256", "aa"}, "--expect-sha256 goes with --batch"},
        {{"--batch", "--expect-sha256", "zz"}, "--expect-sha256 zz: expected 64 hexadecimal digits"},
        {{"--events"}, "--events goes with --batch"},
        {{"a", "b"}, "one folder at most, got: a b"},
        {{"--batch", ""}, "the folder named is empty (an unset variable?)"},
        // A value quoted is one line whatever it holds.
        {{"--select", "COM1\nCOM2"}, "--select COM1\\x0ACOM2: expected one of the list's ports, COM1 to COM6"},
    });
}

// The option alone decides the refusal, whatever its value: --journal gives the same line for a
// database address and for a file name.
TEST(ConsoleCommandLine, RefusesTheLinuxBuildsOptionsInOneLine) {
    ExpectRefused({
        {{"--gang", "jobs"}, "--gang needs the Linux build"},
        {{"--batch", "--journal", "postgresql://station@db/line"}, "--journal needs the Linux build"},
        {{"--batch", "--journal", "runs.csv"}, "--journal needs the Linux build"},
        {{"--report", "runs.csv", "-o", "shift.pdf"}, "--report needs the Linux build"},
        {{"--approve", "jobs"}, "--approve needs the Linux build"},
        {{"--revoke", std::string(64, 'a')}, "--revoke needs the Linux build"},
        {{"--batch", "--serial", "0x100:u32le"}, "--serial needs the Linux build"},
        {{"--batch", "--serial-first", "5"}, "--serial-first needs the Linux build"},
        {{"--station", "PC7"}, "--station needs the Linux build"},
    });
}

TEST(ConsolePortChoice, IsTheListsPortOrItsMapping) {
    TConsoleOptions o;
    EXPECT_EQ(ConsolePortChoice(o).name, "COM1");
    EXPECT_EQ(ConsolePortChoice(o).device, "\\\\.\\COM1");
    o.select = 1;
    // COM1 is mapped too, to show that its device isn't taken when select 1 means COM2. Without a
    // mapping, as above, the device is the port's own name behind \\.\.
    o.ports = {{"COM1", "\\\\.\\COM9"}, {"COM2", "\\\\.\\COM12"}};
    EXPECT_EQ(ConsolePortChoice(o).name, "COM2");
    EXPECT_EQ(ConsolePortChoice(o).device, "\\\\.\\COM12");
}

TEST(ConsoleText, ShowsWhatDoesNotPrintByItsNumber) {
    const struct {
        // The same input goes through both functions. They differ for valid characters from U+0080
        // to U+00FF: EscapeForTerminal shows them by number, ShowInLine keeps them. Thus C3 A9,
        // which is U+00E9, becomes \xE9 in the first and stays as it is in the second. Control
        // characters and each byte of invalid UTF-8 are escaped by both.
        std::string line, terminal, inLine;
    } cases[] = {
        {"BABO", "BABO", "BABO"},
        {"a\tb\r\x1b[2J", "a\\x09b\\x0D\\x1B[2J", "a\\x09b\\x0D\\x1B[2J"},
        // A device's byte 0xE9 stands as U+00E9; a name's U+00E9 is the same character.
        {"\xc3\xa9\x7f", "\\xE9\\x7F", "\xc3\xa9\\x7F"},
        {"\xc2\x80\xc2\xff", "\\x80\\xC2\\xFF", "\xc2\x80\\xC2\\xFF"},
        {"\xe2\x82\xac \xf0\x9f\x99\x82", "\xe2\x82\xac \xf0\x9f\x99\x82", "\xe2\x82\xac \xf0\x9f\x99\x82"},
        // Bytes that are no UTF-8 (a lone continuation, an overlong form, a surrogate).
        {"\x80\xc0\xaf\xed\xa0\x80", "\\x80\\xC0\\xAF\\xED\\xA0\\x80", "\\x80\\xC0\\xAF\\xED\\xA0\\x80"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EscapeForTerminal(c.line), c.terminal);
        EXPECT_EQ(ShowInLine(c.line), c.inLine);
    }
}

TEST(ConsoleProgress, SaysWhereTheRunIsAsTheLinuxProgramsLine) {
    // The percentage is passed in, not worked out from the bytes. In the 45% row, 35000 bytes in 2
    // s give 17.5 kB/s, and the remaining 85000 bytes need about 4.9 s, shown as 0:05. At 0
    // seconds there is no rate to divide by, so no time left is shown. Once accepted equals total,
    // "writing flash" takes its place.
    const struct {
        int percent;
        TBlockProgress blocks;  // block, blocks, accepted, total
        double seconds;
        const char *line;
    } cases[] = {
        {0, {}, 0, "  0%  handshake"},
        {3, {1, 35, 3500, 120000}, 0, "  3%  block 1/35  3.5 kB sent  0.0 kB/s"},
        {45, {10, 35, 35000, 120000}, 2, " 45%  block 10/35  35.0 kB sent  17.5 kB/s  0:05 left"},
        {10, {1, 172, 1000, 601000}, 1, " 10%  block 1/172  1.0 kB sent  1.0 kB/s  10:00 left"},
        {90, {35, 35, 120000, 120000}, 7, " 90%  block 35/35  120.0 kB sent  17.1 kB/s  writing flash"},
        {100, {35, 35, 120000, 120000}, 8, "100%  block 35/35  120.0 kB sent  15.0 kB/s  writing flash"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProgressLine(c.percent, c.blocks, c.seconds), c.line);
}

TEST(ConsoleEvents, CancelWithTheSignalsEndings) {
    // 130 and 143 are the statuses a shell reports for SIGINT (128 + 2) and SIGTERM (128 + 15).
    EXPECT_EQ(ExitCodeOf(EndingOfConsoleEvent(CTRL_C_EVENT)), 130);
    for (DWORD event : {CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT})
        EXPECT_EQ(ExitCodeOf(EndingOfConsoleEvent(event)), 143) << event;
    EXPECT_EQ(EndingOfConsoleEvent(99), TEnding::None);
}

// FOLDER or FOLDER\simple.dat becomes the current folder; anything else is
// refused, naming it, the current folder kept.
TEST(ConsoleStartFolder, EntersTheFolderOrSaysWhy) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // GetTempPathW's result ends in a backslash, so the name is appended directly. The process id
    // keeps runs at the same time apart.
    const std::wstring base = std::wstring(temp) + L"console-start-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((base + L"\\job 7").c_str(), nullptr));
    const HANDLE file = CreateFileW((base + L"\\notes.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The file was opened without sharing, so it couldn't be deleted at the end while this handle
    // stayed open.
    CloseHandle(file);
    ASSERT_TRUE(SetCurrentDirectoryW(base.c_str()));
    // Gives only the last part of the current folder's path, so a temporary path spelled in
    // another way doesn't matter.
    const auto here = [] {
        wchar_t now[MAX_PATH];
        const DWORD n = GetCurrentDirectoryW(MAX_PATH, now);
        const std::wstring path(now, n);
        return path.substr(path.find_last_of(L'\\') + 1);
    };
    const std::wstring baseName = base.substr(base.find_last_of(L'\\') + 1);
    // Case doesn't count in the file name here: SIMPLE.DAT leads to its folder, where the Linux
    // program's test expects a refusal.
    const struct {
        std::string argument;
        std::wstring entered;  // the current folder's last name after, or empty: refused
        std::string error;
    } cases[] = {
        {"job 7", L"job 7", ""},
        {"job 7\\simple.dat", L"job 7", ""},  // a missing simple.dat is the run's to report
        {"job 7/SIMPLE.DAT", L"job 7", ""},
        {"simple.dat", baseName, ""},
        {"notes.txt", L"", "notes.txt: neither a folder nor a simple.dat"},
        {"job 8", L"", "job 8: no such file or folder"},
        {"job 8\\simple.dat", L"", "job 8: no such folder"},
        {"notes.txt\\simple.dat", L"", "notes.txt: not a folder"},
        {"", L"", "an empty name is no folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        // The arguments are relative and an accepted case moves into its folder, so each case must
        // start from base again; from inside "job 7", the name "job 7" would not be found.
        ASSERT_TRUE(SetCurrentDirectoryW(base.c_str()));
        std::string error;
        const bool entered = EnterConsoleStartFolder(c.argument, &error);
        EXPECT_EQ(entered, !c.entered.empty()) << error;
        EXPECT_EQ(error, c.error);
        // A refused case must leave the process in base, where it started.
        EXPECT_TRUE(here() == (c.entered.empty() ? baseName : c.entered));
    }
    // Windows doesn't remove a folder that is a process's current one, so the test leaves base
    // first. RemoveDirectoryW takes only empty folders, hence the file and "job 7" go before base.
    SetCurrentDirectoryW(temp);
    DeleteFileW((base + L"\\notes.txt").c_str());
    RemoveDirectoryW((base + L"\\job 7").c_str());
    RemoveDirectoryW(base.c_str());
}

}  // namespace

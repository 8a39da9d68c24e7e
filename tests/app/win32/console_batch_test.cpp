// simple-upload.com --batch under Wine, run as a program of its own against
// the simulated loader on a Linux pseudo-terminal that on_mapped_line.sh has
// mapped to a COM port in this prefix's registry. What counts is the exit
// status, what the program printed, and what the loader wrote to its flash.
//
// No run is started unless the registry maps the port to the pseudo-terminal
// the script made (UPLOAD_TEST_PTY), and every run is told that port with
// --port COM1=COMn: Wine maps the machine's own serial ports (/dev/ttyS*,
// /dev/ttyUSB*, /dev/ttyACM*) to COM ports by itself, COM1 among them.
#include "MappedLine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace mapped_line;

constexpr DWORD kRunBoundMs = 60000;

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string LastLine(const std::string &text) {
    const std::vector<std::string> lines = Lines(text);
    return lines.empty() ? std::string() : lines.back();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// How a run of the program went.
struct TProgramRun {
    DWORD status = 0;
    std::string out, err;
};

// A program beside this test: the console's, or the window's.
std::wstring ProgramBeside(const wchar_t *name) {
    wchar_t self[MAX_PATH];
    std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

// A file the program's output goes to, inherited by it.
HANDLE OutputFile(const std::wstring &path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The loader's port, its folder as the job folder, and the program run on it.
class ConsoleBatch : public testing::Test {
protected:
    void SetUp() override {
        // Never a port that designates anything but the test's own line.
        TMappedLine line;
        ASSERT_TRUE(TheScriptsLine(&line));
        com = line.com;
        pty = line.pty;
        folder = line.folder;
        // The fewest blocks, so a run at the loader's own cadence is quick.
        image = TestImage(4 * 1024);
        WriteWhole(OnDriveZ(folder + "/simple.dat"), "image.bin\r\n");
        WriteWhole(OnDriveZ(folder + "/image.bin"), image);
        DeleteFileW(Wide(OnDriveZ(folder + "/flash.bin")).c_str());
    }

    // simple-upload.com --batch --port COM1=<the test's port> `options` FOLDER.
    TProgramRun Batch(const std::string &options, bool logReaderGone = false) {
        return Program("--batch --port COM1=" + com + " " + options + " \"" + OnDriveZ(folder) + "\"", logReaderGone);
    }

    // The program with its standard output and error in files, or its
    // standard output a pipe nobody reads from any more.
    TProgramRun Program(const std::string &arguments, bool logReaderGone = false) {
        TProgramRun run;
        const std::wstring outPath = Wide(OnDriveZ(folder + "/out.txt")), errPath = Wide(OnDriveZ(folder + "/err.txt"));
        HANDLE out = OutputFile(outPath);
        const HANDLE err = OutputFile(errPath);
        if (logReaderGone) {
            CloseHandle(out);
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            HANDLE reader = nullptr;
            EXPECT_TRUE(CreatePipe(&reader, &out, &inherit, 0));
            CloseHandle(reader);
        }
        EXPECT_NE(out, INVALID_HANDLE_VALUE);
        EXPECT_NE(err, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        const std::wstring program = ProgramBeside(program_);
        std::wstring command = L"\"" + program + L"\" " + Wide(arguments);
        PROCESS_INFORMATION process{};
        const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process);
        CloseHandle(out);
        CloseHandle(err);
        if (!started) {
            ADD_FAILURE() << "cannot start " << Narrow(program) << ": error " << GetLastError();
            return run;
        }
        CloseHandle(process.hThread);
        if (WaitForSingleObject(process.hProcess, kRunBoundMs) == WAIT_TIMEOUT) {
            ADD_FAILURE() << "the run did not end within " << kRunBoundMs << " ms";
            TerminateProcess(process.hProcess, 255);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hProcess);
        run.out = ReadWhole(OnDriveZ(folder + "/out.txt"));
        run.err = ReadWhole(OnDriveZ(folder + "/err.txt"));
        return run;
    }

    std::string Flash() const { return ReadWhole(OnDriveZ(folder + "/flash.bin")); }

    void ExpectFlashed(const TProgramRun &run) {
        EXPECT_EQ(run.status, 0u) << run.out << run.err;
        EXPECT_EQ(LastLine(run.out), "success download") << run.out;
        const std::string flash = Flash();
        EXPECT_EQ(flash.size(), image.size());
        EXPECT_TRUE(flash == image) << "the loader's flash differs from the image";
    }

    std::string com, pty, folder, image;
    const wchar_t *program_ = L"simple-upload.com";
};

TEST_F(ConsoleBatch, WholeRunAtTheDefaultCadence) {
    const TProgramRun run = Batch("");
    ExpectFlashed(run);
    EXPECT_EQ(run.err, "") << "no box on a run that went well";
}

TEST_F(ConsoleBatch, WholeRunPolledEveryMillisecond) { ExpectFlashed(Batch("--poll-ms 1")); }

// The event stream the Linux program writes, event by event: the start, the
// image by its name and SHA-256, the log, rising progress, the end.
TEST_F(ConsoleBatch, EventsAreTheStreamTheLinuxProgramWrites) {
    const TProgramRun run = Batch("--events --poll-ms 1");
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_TRUE(Flash() == image) << "the loader's flash differs from the image";
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.out.size();) {
        const size_t end = run.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "every event ends its line";
        lines.push_back(run.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_GE(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines.front().rfind("{\"device\":\"\\\\\\\\.\\\\" + com + "\",\"event\":\"start\",", 0), 0u)
        << lines.front();
    EXPECT_TRUE(Has(lines.front(), "\"version\":2}")) << lines.front();
    EXPECT_TRUE(Has(lines[1], "\"event\":\"image\"") && Has(lines[1], "\"name\":\"image.bin\"") &&
                Has(lines[1], "\"size\":983040"))
        << lines[1];
    EXPECT_EQ(lines.back().rfind("{\"ending\":\"success download\",\"event\":\"end\",\"seconds\":", 0), 0u)
        << lines.back();
    EXPECT_TRUE(Has(lines.back(), ",\"status\":0}")) << lines.back();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "{\"event\":\"log\",\"text\":\"success download\"}") !=
                lines.end())
        << run.out;
    int last = -1;
    for (const std::string &line : lines)
        if (Has(line, "\"event\":\"progress\"")) {
            const int percent = std::stoi(line.substr(line.find("\"percent\":") + 10));
            EXPECT_GE(percent, last) << line;
            last = percent;
        }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(run.err, "");
}

TEST_F(ConsoleBatch, BlockAnsweredWithAnErrorIsSentAgain) {
    // The loader answers the first block with "ERR " once.
    const TProgramRun run = Batch("--poll-ms 1");
    ExpectFlashed(run);
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Packet 1 TRANSFER ERROR"), 1) << run.out;
}

TEST_F(ConsoleBatch, BootTextBurstBeforeTheGreetingIsPassedOver) {
    // 20 KB of boot text in one burst as the line opens, then the greeting.
    ExpectFlashed(Batch("--poll-ms 1"));
}

TEST_F(ConsoleBatch, HangUpMidBlocksEndsWithEight) {
    // The loader closes the line as the third block comes.
    const TProgramRun run = Batch("--poll-ms 1");
    EXPECT_EQ(run.status, 8u) << run.out << run.err;
    // The box on standard error, and the log ends where the blocks began.
    EXPECT_EQ(run.err, "upload: hangup\n");
    EXPECT_EQ(LastLine(run.out).rfind("Read Size : [", 0), 0u) << run.out;
    EXPECT_TRUE(Flash().empty()) << "a dropped run wrote the flash";
}

// A script that names the window's program for an unattended run gets the
// console's run, its output and its status: the image flashed and 0, or 8
// after a hang-up.
TEST_F(ConsoleBatch, WindowsProgramNamedForABatchRunFlashesAsTheConsoleDoes) {
    program_ = L"simple-upload.exe";
    ExpectFlashed(Batch("--poll-ms 1"));
}

TEST_F(ConsoleBatch, WindowsProgramNamedForABatchRunEndsWithEightAfterAHangUp) {
    program_ = L"simple-upload.exe";
    const TProgramRun run = Batch("--poll-ms 1");
    EXPECT_EQ(run.status, 8u) << run.out << run.err;
    EXPECT_EQ(run.err, "upload: hangup\n");
    EXPECT_TRUE(Flash().empty()) << "a dropped run wrote the flash";
}

TEST_F(ConsoleBatch, LinuxOnlyOptionIsRefusedBeforeAnyRun) {
    const TProgramRun run = Batch("--journal postgresql://station@db/line");
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.err, "upload: --journal needs the Linux build (see upload --help)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Flash().empty());
}

TEST_F(ConsoleBatch, OtherImageThanExpectedIsRefusedBeforeThePortOpens) {
    const std::string other(64, '0');
    const TProgramRun run = Batch("--poll-ms 1 --expect-sha256 " + other);
    EXPECT_EQ(run.status, 13u) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "upload: --expect-sha256: the image image.bin has SHA-256 ")) << run.err;
    EXPECT_TRUE(Has(run.err, ", not " + other + "\n")) << run.err;
    EXPECT_TRUE(Has(run.err, "upload: ERROR : Image Changed\n")) << run.err;
    EXPECT_TRUE(Flash().empty());
}

TEST_F(ConsoleBatch, ListPortsShowsTheMappedPort) {
    const TProgramRun run = Program("--list-ports");
    EXPECT_EQ(run.status, 0u);
    bool found = false;
    for (const std::string &line : Lines(run.out))
        found = found || line.compare(0, com.size() + 1, com + "\t") == 0;
    EXPECT_TRUE(found) << run.out;
}

// A log reader that went away neither stops nor kills the run: the board is
// flashed, the status is the run's, and standard error says the log was cut.
TEST_F(ConsoleBatch, LogReaderGoneLeavesTheRunToItsEnd) {
    const TProgramRun run = Batch("--poll-ms 1", true);
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.err, "upload: the log on standard output was cut short: its reader went away or stopped reading\n");
    EXPECT_TRUE(Flash() == image) << "the loader's flash differs from the image";
}

// --timeout cancels a run mid-blocks as Cancel does, and its log's last line
// says after how long and where the run was.
TEST_F(ConsoleBatch, TimeoutCancelsTheRunAndSaysWhere) {
    const TProgramRun run = Batch("--timeout 1");
    EXPECT_EQ(run.status, 10u) << run.out << run.err;
    EXPECT_EQ(LastLine(run.out).rfind("--timeout ran out after 1 s, waiting for ", 0), 0u) << run.out;
    EXPECT_TRUE(Flash().empty()) << "a cancelled run wrote the flash";
}

}  // namespace

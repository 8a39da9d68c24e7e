// The simloader program on a real pseudo-terminal, spoken to as `upload` would.
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Runs the simloader program as a child process and plays the uploader's side of its line. A test
// makes a TempDir, starts a Simloader that logs into it, reads the terminal's path from the
// child's stdout with slavePath() and opens that path as a PtyLine. The talk is C0FF answered by
// BABO, then NONO answered by STPG, or a whole upload driven by RunHost(). The locals are
// destroyed in reverse order: the line closes, the child is ended and reaped, and then its folder
// is removed.
extern char **environ;

using namespace simtest;

namespace {

constexpr int kWaitMs = 5000;  // the most any single wait in these tests may take

// Never below 0, because poll() takes a negative timeout as no limit: a deadline 20 ms in the past
// must give 0, not -20.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return std::max<int>(0, int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
}

// Taken once before a read loop, so that the loop's waits share the 5000 ms instead of each
// starting it anew.
std::chrono::steady_clock::time_point Deadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
}

// A scratch folder for the flash file and the program's log.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/simloader-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // rmdir() removes only an empty folder, so the files go first; a name that was not made
        // just fails to be removed.
        for (const char *f : {"/flash.bin", "/flash.bin.part", "/log.txt"})
            std::remove((path + f).c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

// The program as a child process: stdout on a pipe (for the slave's path),
// stderr in a log file, and a pidfd to wait for its exit with a bound.
class Simloader {
public:
    Simloader(const TempDir &dir, std::vector<std::string> args) : log_(dir.path + "/log.txt") {
        int out[2];
        // O_CLOEXEC closes both pipe ends in the child, while the copy that dup2 puts on
        // descriptor 1 stays open.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Comes before the pointers are gathered, since inserting moves the strings that argv
        // points into.
        args.insert(args.begin(), SIMLOADER_PATH);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, SIMLOADER_PATH, &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's copy of the write end gone, a child that dies silently gives end of
        // file, and slavePath() returns at once instead of waiting out its limit.
        close(out[1]);
        stdout_ = out[0];
        if (pid_ > 0)
            pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Simloader() {
        // A pid already reaped by waitExit() may belong to another process by now, so it must not
        // be signalled.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0)
            close(pidfd_);
        if (stdout_ >= 0)
            close(stdout_);
    }

    // The one line the program prints: the slave to open.
    std::string slavePath() {
        std::string line;
        const auto deadline = Deadline();
        while (line.empty() || line.back() != '\n') {
            pollfd p{stdout_, POLLIN, 0};
            char c;
            if (poll(&p, 1, MsLeft(deadline)) <= 0 || read(stdout_, &c, 1) != 1)
                return {};
            line += c;
        }
        line.pop_back();
        return line;
    }

    // Waits (bounded) for the program to end; its exit status, or -1.
    int waitExit() {
        pollfd p{pidfd_, POLLIN, 0};
        // A timeout leaves exited_ false, so the destructor still ends and reaps the child; death
        // by a signal also gives -1, but counts as exited.
        if (pidfd_ < 0 || poll(&p, 1, kWaitMs) != 1)
            return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log() const {
        std::ifstream f(log_);
        return {std::istreambuf_iterator<char>(f), {}};
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
};

// The host's end of the pty, opened raw as the uploader's serial port would be.
class PtyLine : public HostLine {
public:
    explicit PtyLine(const std::string &path) { fd_ = open(path.c_str(), O_RDWR | O_NOCTTY); }
    ~PtyLine() override {
        if (fd_ >= 0)
            close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    void send(std::string_view bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                hungUp_ = true;
                return;
            }
            done += size_t(n);
        }
    }

    // Gives exactly n bytes or nothing: bytes got before a timeout or a hang-up are dropped. Only
    // the hang-up sets hungUp_, which lets a test tell the two apart.
    std::optional<std::string> read(size_t n) override {
        std::string got;
        const auto deadline = Deadline();
        while (got.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0)
                return std::nullopt;
            char buf[4096];
            // Asks for no more than is still missing, so later bytes stay queued: read(4) on
            // BABOSTPG takes BABO and leaves STPG.
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) {  // EOF or EIO: the loader closed the line
                hungUp_ = true;
                return std::nullopt;
            }
            got.append(buf, size_t(r));
        }
        return got;
    }

    bool hungUp() const override { return hungUp_; }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

struct ShortExchange {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const ShortExchange &c, std::ostream *os) { *os << c.name; }

class SimloaderOnPty : public testing::TestWithParam<ShortExchange> {};

TEST_P(SimloaderOnPty, AnswersWakeUpAndNono) {
    TempDir dir;
    Simloader program(dir, GetParam().args);
    PtyLine line(program.slavePath());
    ASSERT_TRUE(line.isOpen()) << program.log();
    line.send("C0FF");
    std::string seen;
    // Compares the last four bytes, since boot chatter may come before the greeting; the size test
    // comes first because size() - 4 would wrap round below four.
    while (seen.size() < 4 || seen.compare(seen.size() - 4, 4, "BABO") != 0) {
        const auto b = line.read(1);
        ASSERT_TRUE(b) << "no greeting; saw \"" << seen << "\"\n" << program.log();
        seen += *b;
    }
    // The program is already awake, so these extra wake-ups must bring no second BABO ahead of
    // STPG.
    line.send("C0FFC0FF");
    line.send("NONO");
    EXPECT_EQ(line.read(4).value_or("none"), "STPG") << program.log();
}

INSTANTIATE_TEST_SUITE_P(Simloader, SimloaderOnPty,
                         testing::Values(ShortExchange{"Plain", {}},
                                         ShortExchange{"PacedAt115200", {"--baud", "115200"}},
                                         ShortExchange{"BootChatter", {"--boot-chatter"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Simloader, HangUpFaultClosesTheLineAndExits) {
    TempDir dir;
    Simloader program(dir, {"--hangup-at", "nono"});
    PtyLine line(program.slavePath());
    ASSERT_TRUE(line.isOpen());
    line.send("C0FFC0FFC0FF");
    EXPECT_EQ(line.read(4).value_or("none"), "BABO");
    line.send("NONO");
    EXPECT_FALSE(line.read(4));
    EXPECT_TRUE(line.hungUp());
    EXPECT_EQ(program.waitExit(), 0);
    EXPECT_NE(program.log().find("hang-up"), std::string::npos) << program.log();
}

TEST(Simloader, ServesAgainAfterTheHostReopensTheLine) {
    TempDir dir;
    Simloader program(dir, {});
    const std::string path = program.slavePath();
    {
        PtyLine first(path);
        // Three wake-ups in a row bring one greeting, so the whole answer is eight bytes.
        first.send("C0FFC0FFC0FFNONO");
        EXPECT_EQ(first.read(8).value_or("none"), "BABOSTPG");
    }  // the uploader was cancelled and closed the port
    PtyLine second(path);
    second.send("C0FF");
    EXPECT_EQ(second.read(4).value_or("none"), "BABO") << program.log();
}

TEST(Simloader, FullUploadWritesTheFlashFile) {
    TempDir dir;
    const std::string flash = dir.path + "/flash.bin";
    Simloader program(dir, {"--flash", flash, "--flash-delay", "0"});
    PtyLine line(program.slavePath());
    ASSERT_TRUE(line.isOpen());
    const std::vector<uint8_t> image = MakeFirmware();
    EXPECT_EQ(RunHost(line, Compress(image)), Ending::Success) << program.log();
    std::ifstream f(flash, std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(f), {}};
    EXPECT_TRUE(written == image) << "flash file holds " << written.size() << " bytes";
}

}  // namespace

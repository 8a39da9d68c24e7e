// What the program does to the four signals that cancel a run, from its
// first step to its last: it catches each of them, but leaves one the caller
// set to be ignored ignored, neither caught nor reset on the way out. Each
// case is a process of its own, started as the caller would start it, since
// dispositions are the process's.
#include "RunSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <csignal>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<int> kCancelSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Each signal's disposition, in order: 'i' ignored, 'd' the default, 'c' caught.
std::string Dispositions() {
    std::string shown;
    for (int signo : kCancelSignals) {
        struct sigaction now {};
        sigaction(signo, nullptr, &now);
        shown += now.sa_handler == SIG_IGN ? 'i' : now.sa_handler == SIG_DFL ? 'd' : 'c';
    }
    return shown;
}

// In a child that ignores `ignored` as its caller set it: the dispositions
// once the program has taken the signals held since its start, and after
// its watch on them is gone, as "ccic|ddid".
std::string ThroughTheProgram(const std::vector<int> &ignored) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        for (int signo : ignored)
            ::signal(signo, SIG_IGN);
        sigset_t before;
        sigemptyset(&before);
        CatchSignalsHeldSinceStart(before);
        std::string seen = Dispositions();
        int argc = 1;
        char name[] = "upload";
        char *argv[] = {name, nullptr};
        const QCoreApplication app(argc, argv);  // as the program makes its own next
        {
            const TSignalWatch watch;
            seen += '|' + Dispositions();
        }
        seen += '|' + Dispositions();
        const bool whole = ::write(pipe[1], seen.data(), seen.size()) == ssize_t(seen.size());
        ::_exit(whole ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string seen;
    char buffer[64];
    ssize_t got;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, size_t(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seen : "child failed: " + seen;
}

struct DispositionCase {
    const char *name;
    std::vector<int> ignored;
    // At the start, while watched, and on the way out; HUP, INT, QUIT, TERM.
    const char *seen;
};

void PrintTo(const DispositionCase &c, std::ostream *os) { *os << c.name; }

class CancelSignalDispositions : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(CancelSignalDispositions, IgnoredOnesAreLeftAlone) {
    EXPECT_EQ(ThroughTheProgram(GetParam().ignored), GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    Program, CancelSignalDispositions,
    ::testing::Values(DispositionCase{"NoneIgnored", {}, "cccc|cccc|dddd"},
                      DispositionCase{"HangUpUnderNohup", {SIGHUP}, "iccc|iccc|iddd"},
                      DispositionCase{"Interrupt", {SIGINT}, "cicc|cicc|didd"},
                      DispositionCase{"Quit", {SIGQUIT}, "ccic|ccic|ddid"},
                      DispositionCase{"Terminate", {SIGTERM}, "ccci|ccci|dddi"},
                      DispositionCase{"AllFour", {SIGHUP, SIGINT, SIGQUIT, SIGTERM}, "iiii|iiii|iiii"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

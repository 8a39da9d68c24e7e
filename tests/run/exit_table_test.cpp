// The table of a run's endings as plain values: the statuses and texts every
// front end and platform takes from it, with no window and no run.
#include "Endings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The signals by their POSIX numbers, which the table uses on every platform.
constexpr int kSigHup = 1, kSigInt = 2, kSigQuit = 3, kSigKill = 9, kSigUsr1 = 10, kSigTerm = 15;

TEST(ExitTable, EveryFileAndImageFailureIsThree) {
    for (TEnding e : {TEnding::FileError, TEnding::FileSize, TEnding::CompressedSize, TEnding::ImageUnreadable})
        EXPECT_EQ(ExitCodeOf(e), 3) << EndingText(e);
    EXPECT_EQ(EndingText(TEnding::ImageUnreadable), EndingText(TEnding::SerialCheck));
    EXPECT_EQ(ExitCodeOf(TEnding::SerialCheck), 9);
    EXPECT_EQ(ExitCodeOf(TEnding::None), 9);
    EXPECT_EQ(EndingText(TEnding::CompressedSize, "0"), "ERROR : Compressed Size 0");
}

// The gang view's texts and statuses for a run that never reported its end.
TEST(ExitTable, ChildEndingsComeFromTheTable) {
    const TChildEnding killed = ChildKilledBy(kSigKill);
    EXPECT_EQ(killed.status, 137);
    EXPECT_EQ(killed.text, "ended by signal 9");
    const TChildEnding missing = ChildCouldNotStart("/opt/upload: No such file or directory");
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.text, "cannot start the run: /opt/upload: No such file or directory");
    const TChildEnding silent = ChildExitedWithoutReport(2);
    EXPECT_EQ(silent.status, 2);
    EXPECT_EQ(silent.text, "ended with status 2 and no report");
}

// Each signal that cancels a run records its own ending, 128 plus its POSIX
// number, whatever the platform numbers it (Ctrl-C is 130 on Windows too).
struct SignalCase {
    const char *name;
    int signo;
    TEnding ending;
    int status;
    const char *text;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class SignalStatus : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalStatus, IsItsOwn) {
    const SignalCase &c = GetParam();
    EXPECT_EQ(EndingOfSignal(c.signo), c.ending);
    EXPECT_EQ(ExitCodeOf(c.ending), c.status);
    EXPECT_EQ(EndingText(c.ending), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SignalStatus,
    ::testing::Values(SignalCase{"HangUp", kSigHup, TEnding::SigHup, 129, "cancelled by SIGHUP"},
                      SignalCase{"Interrupt", kSigInt, TEnding::SigInt, 130, "cancelled by SIGINT"},
                      SignalCase{"Quit", kSigQuit, TEnding::SigQuit, 131, "cancelled by SIGQUIT"},
                      SignalCase{"Terminate", kSigTerm, TEnding::SigTerm, 143, "cancelled by SIGTERM"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ExitTable, OtherSignalsAreNoCancel) { EXPECT_EQ(EndingOfSignal(kSigUsr1), TEnding::None); }

TEST(ExitTable, HelpListsEveryStatusFromTheTable) {
    const std::vector<std::string> lines = ExitTableLines();
    const auto has = [&lines](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const auto starting = [&lines](const std::string &start) {
        std::vector<std::string> found;
        for (const std::string &line : lines)
            if (line.rfind(start, 0) == 0)
                found.push_back(line);
        return found;
    };
    EXPECT_TRUE(has("  0    success download"));
    EXPECT_TRUE(has("  8    hangup (the line dropped while the run waited for the device)"));
    EXPECT_TRUE(has("  129  cancelled by SIGHUP"));
    EXPECT_TRUE(has("  1    no display for the window (use --batch)"));
    EXPECT_EQ(starting("  127  cannot start the run ").size(), 1u);
    EXPECT_EQ(starting("  128+N ended by signal N ").size(), 1u);
    const std::vector<std::string> three = starting("  3 ");
    ASSERT_EQ(three.size(), 1u);
    for (const char *t : {"File Error", "ERROR : File Size is 983040", "ERROR : Compressed Size N", "ERROR : Serial Check"})
        EXPECT_NE(three[0].find(t), std::string::npos) << t;
}

}  // namespace

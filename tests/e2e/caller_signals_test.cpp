// Signals the caller kept from the run: one it set to be ignored (nohup's
// SIGHUP) stays ignored, one it blocked stays blocked, the whole run through:
// sent mid-run, they cancel nothing and the board is flashed.
#include "LoaderProcess.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <csignal>
#include <ostream>
#include <vector>

namespace {

const std::vector<int> kCancelSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// The signals as a mask of the kernel's: bit N-1 for signal N.
quint64 Bits(const std::vector<int> &which) {
    quint64 bits = 0;
    for (int signo : which)
        bits |= quint64(1) << (signo - 1);
    return bits;
}

// Which of `which` one of the masks /proc/PID/status shows ("SigIgn",
// "SigBlk", "SigCgt") holds.
quint64 StatusMask(pid_t pid, const QByteArray &name, const std::vector<int> &which) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    quint64 mask = 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            mask = line.mid(name.size() + 1).trimmed().toULongLong(nullptr, 16);
    return mask & Bits(which);
}

struct CallerCase {
    const char *name;
    std::vector<int> ignored, blocked;  // as the caller starts the run
    std::vector<int> sent;              // mid-run
};

void PrintTo(const CallerCase &c, std::ostream *os) { *os << c.name; }

class SignalsTheCallerKept : public ::testing::TestWithParam<CallerCase> {};

TEST_P(SignalsTheCallerKept, CancelNothing) {
    const CallerCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("1500")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    // In the child before exec, as nohup or a service manager would.
    const auto keep = [&c](QProcess &p) {
        p.setChildProcessModifier([&c] {
            for (int signo : c.ignored)
                ::signal(signo, SIG_IGN);
            sigset_t blocked;
            sigemptyset(&blocked);
            for (int signo : c.blocked)
                sigaddset(&blocked, signo);
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        });
    };
    Upload run(loader.Folder(),
               {QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QStringLiteral("1"), QStringLiteral("--port"),
                QStringLiteral("COM1=") + loader.PtyPath()},
               keep);
    // While the flash is written: a wait a signal the program caught would cut short.
    ASSERT_TRUE(loader.WaitForLog(QStringLiteral("writing flash"), 30000)) << Context(run, loader);
    // Mid-run, the program has left them as the caller set them.
    EXPECT_EQ(StatusMask(run.Pid(), "SigIgn", kCancelSignals), Bits(c.ignored)) << Context(run, loader);
    EXPECT_EQ(StatusMask(run.Pid(), "SigCgt", c.ignored), 0u) << Context(run, loader);
    EXPECT_EQ(StatusMask(run.Pid(), "SigBlk", kCancelSignals), Bits(c.blocked)) << Context(run, loader);
    for (int signo : c.sent)
        ::kill(run.Pid(), signo);
    ASSERT_TRUE(run.Finish()) << Context(run, loader);
    const std::string context = Context(run, loader);
    EXPECT_EQ(run.ExitCode(), 0) << context;
    EXPECT_TRUE(run.Out().endsWith(QStringLiteral("success download\n"))) << context;
    EXPECT_TRUE(loader.Flash() == loader.Image()) << context;
}

INSTANTIATE_TEST_SUITE_P(
    Batch, SignalsTheCallerKept,
    ::testing::Values(CallerCase{"IgnoredStayIgnored", kCancelSignals, {}, kCancelSignals},
                      CallerCase{"BlockedStaysBlocked", {}, {SIGINT}, {SIGINT}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// Whole runs as an operator sees them: the window in this process on the real
// pump, sleeps, boxes and serial port, against the simulated loader program on
// a pseudo-terminal; and the upload program itself.
#include "LiveRig.h"
#include "Toolkit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <ostream>
#include <random>
#include <vector>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) {
    *os << '{' << l.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace {

const QString kSuccess = QStringLiteral("success download");
// The host takes the answer to END in at its first pump, 100 ms after sending
// it, and sees it one 2.5 s pause later; a flash written by then costs a run
// one pause instead of two.
const QStringList kQuickFlash = {QStringLiteral("--flash-delay"), QStringLiteral("0")};

// Code-like bytes (words drawn from a small set, as opcodes repeat) and then
// erased flash: a few dozen blocks on the line, so a run takes seconds.
QByteArray TestFirmware() {
    std::mt19937 random(20020930);
    std::vector<uint32_t> words(256);
    for (uint32_t &w : words)
        w = random();
    QByteArray head;
    while (head.size() < 4096) {
        const uint32_t w = words[random() % words.size()];
        head.append(reinterpret_cast<const char *>(&w), sizeof w);
    }
    return FirmwareImage(head);
}

struct RunCase {
    const char *name;
    QStringList loaderArgs;
    QStringList boxes;      // in the order they were shown
    QStringList logLines;   // each somewhere in the log
    QString loaderSaw;      // in the loader's own log
    bool succeeds;
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

// Both sides' logs, for a failure message.
std::string Logs(const LiveRig &rig) {
    return "window log:\n" + rig.Log().join('\n').toStdString() + "\nloader log:\n" +
           rig.LoaderLog().toStdString();
}

class WholeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRun, EndsAsTheOperatorExpects) {
    const RunCase &c = GetParam();
    LiveRig rig(SIMLOADER_PATH, TestFirmware(), kQuickFlash + c.loaderArgs);
    ASSERT_FALSE(rig.PtyPath().isEmpty()) << rig.LoaderLog().toStdString();

    rig.Start();

    const QStringList log = rig.Log();
    const std::string context = Logs(rig);
    EXPECT_FALSE(rig.TimedOut()) << context;
    EXPECT_EQ(rig.Boxes(), c.boxes) << context;
    for (const QString &line : c.logLines)
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << context;
    EXPECT_TRUE(log.contains(QStringLiteral("Read Size : [%1]").arg(rig.Form().Run()->Blocks().total))) << context;
    EXPECT_TRUE(rig.LoaderLog().contains(c.loaderSaw)) << context;
    EXPECT_EQ(log.contains(kSuccess), c.succeeds) << context;
    if (c.succeeds) {
        EXPECT_EQ(log.last(), kSuccess);
        EXPECT_TRUE(rig.Flash() == rig.Image()) << "flash holds " << rig.Flash().size() << " bytes";
    }
    EXPECT_TRUE(rig.Idle());
}

INSTANTIATE_TEST_SUITE_P(
    Loader, WholeRun,
    ::testing::Values(
        RunCase{"Success", {}, {}, {QStringLiteral("Waing BABO")}, QStringLiteral("flash written"), true},
        RunCase{"Resends",
                {QStringLiteral("--block-err"), QStringLiteral("1"), QStringLiteral("--block-bad-sum"),
                 QStringLiteral("2")},
                {},
                {QStringLiteral("Packet 1 TRANSFER ERROR"), QStringLiteral("Packet 2 CHECK SUM ERROR")},
                QStringLiteral("block 0002 (resent)"),
                true},
        RunCase{"ChecksumMismatch",
                {QStringLiteral("--wrong-checksum")},
                {QStringLiteral("ERROR : Check Sum"), QStringLiteral("ERROR : Upload Failure")},
                {},
                QStringLiteral("host answered \"ERR \" to the checksum"),
                false},
        RunCase{"FlashWriteFailure",
                {QStringLiteral("--end-reply"), QStringLiteral("ERR")},
                {},
                {QStringLiteral("upload failure (flash write error")},
                QStringLiteral("fault: \"ERR \" after the flash write"),
                false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Cancel, MidTransferEndsQuietlyAndTheNextStartSucceeds) {
    // Unpaced: the click follows the gauge, not the clock, so the transfer
    // need not be slowed to be caught (a paced restart would cost 13 s more).
    LiveRig rig(SIMLOADER_PATH, TestFirmware(), kQuickFlash);
    ASSERT_FALSE(rig.PtyPath().isEmpty()) << rig.LoaderLog().toStdString();
    // The operator clicks once the gauge shows a few blocks gone: in the pump
    // right after a block went out, before its reply.
    rig.ClickWhen([&] { return rig.Form().gaugePercent->Progress() >= 10; });
    rig.Start();
    EXPECT_FALSE(rig.TimedOut()) << Logs(rig);
    EXPECT_TRUE(rig.Boxes().isEmpty()) << Logs(rig);
    // Cut off between the length and the checksum.
    EXPECT_TRUE(rig.Log().contains(QStringLiteral("Read Size : [%1]").arg(rig.Form().Run()->Blocks().total))) << Logs(rig);
    EXPECT_TRUE(rig.Log().filter(QStringLiteral("COMPARE CHECKSUM")).isEmpty()) << Logs(rig);
    EXPECT_FALSE(rig.Log().contains(kSuccess));
    EXPECT_TRUE(rig.Idle());
    EXPECT_TRUE(rig.Form().Run()->Stopped());

    rig.Start();
    const std::string context = Logs(rig);
    EXPECT_FALSE(rig.TimedOut()) << context;
    EXPECT_EQ(rig.Log().last(), kSuccess) << context;
    EXPECT_TRUE(rig.Boxes().isEmpty()) << context;
    EXPECT_TRUE(rig.LoaderLog().contains(QStringLiteral("the host started again"))) << context;
    EXPECT_TRUE(rig.Flash() == rig.Image());
    EXPECT_TRUE(rig.Idle());
}

// The one test that asks the program to end: the request stays in force for
// the rest of the process, which only makes later runs post a harmless quit.
TEST(HangUp, BoxThenWaitForCancelThenTheProgramEnds) {
    auto *platform = dynamic_cast<TQtPlatform *>(&Platform());
    ASSERT_NE(platform, nullptr);
    ASSERT_FALSE(platform->TerminateRequested());
    LiveRig rig(SIMLOADER_PATH, TestFirmware(),
                kQuickFlash + QStringList{QStringLiteral("--hangup-at"), QStringLiteral("block:3")});
    ASSERT_FALSE(rig.PtyPath().isEmpty()) << rig.LoaderLog().toStdString();

    // Half a second after the box was closed, the run must still be waiting.
    QElapsedTimer sinceBox;
    bool stillRunningAtCancel = false;
    rig.ClickWhen([&] {
        if (!rig.Boxes().contains(QStringLiteral("hangup")))
            return false;
        if (!sinceBox.isValid())
            sinceBox.start();
        if (sinceBox.elapsed() < 500)
            return false;
        stillRunningAtCancel = rig.Form().BitBtn2->Caption() == QStringLiteral("Cancel");
        return true;
    });
    rig.Start();

    EXPECT_FALSE(rig.TimedOut());
    EXPECT_EQ(rig.Boxes(), QStringList{QStringLiteral("hangup")});
    EXPECT_TRUE(stillRunningAtCancel);
    EXPECT_FALSE(rig.Log().contains(kSuccess));
    EXPECT_TRUE(rig.Idle());
    EXPECT_TRUE(rig.LoaderLog().contains(QStringLiteral("hang-up at block:3"))) << Logs(rig);
    EXPECT_EQ(rig.Loader().state(), QProcess::NotRunning);

    // The end was asked for during the run and waits in the main loop's queue.
    EXPECT_TRUE(platform->TerminateRequested());
    QTimer limit;
    bool quitLanded = true;
    QObject::connect(&limit, &QTimer::timeout, [&] {
        quitLanded = false;
        QCoreApplication::exit(1);
    });
    limit.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quitLanded);
}

struct ProgramCase {
    const char *name;
    QStringList args;
    int exitCode;
    QString says;  // a pattern found on standard output or standard error
};

void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

class UploadArguments : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(UploadArguments, ExitAndSay) {
    const ProgramCase &c = GetParam();
    QProcess upload;
    // None of these needs a display: as over SSH.
    upload.setProcessEnvironment(Headless());
    upload.start(UPLOAD_PATH, c.args);
    ASSERT_TRUE(upload.waitForFinished(20000));
    const QString said =
        QString::fromLocal8Bit(upload.readAllStandardOutput() + upload.readAllStandardError());
    EXPECT_EQ(upload.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(upload.exitCode(), c.exitCode) << said.toStdString();
    EXPECT_TRUE(said.contains(QRegularExpression(c.says))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Upload, UploadArguments,
    ::testing::Values(
        ProgramCase{"Help", {QStringLiteral("--help")}, 0, QStringLiteral("--port")},
        ProgramCase{"PortOutOfRange",
                    {QStringLiteral("--port"), QStringLiteral("COM0=/dev/null")},
                    2,
                    QStringLiteral("expected COMn=PATH")},
        ProgramCase{"PortWithoutPath",
                    {QStringLiteral("--port"), QStringLiteral("COM1=")},
                    2,
                    QStringLiteral("no device path given")},
        ProgramCase{"PollTooSlow", {QStringLiteral("--poll-ms"), QStringLiteral("101")}, 2,
                    QStringLiteral("upload: --poll-ms 101")},
        ProgramCase{"ListPorts", {QStringLiteral("--list-ports")}, 0,
                    QStringLiteral("^/dev/\\S+\t|no serial ports found")},
        // The exit table's own text, with what the program looked at.
        ProgramCase{"WindowWithoutADisplay", {}, 1,
                    QStringLiteral("^upload: no display for the window \\(use --batch\\); "
                                   "DISPLAY and WAYLAND_DISPLAY are unset\n$")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UploadProgram, StartsOnAMappedPortAndStaysUp) {
    LiveRig rig(SIMLOADER_PATH, TestFirmware(), {});
    ASSERT_FALSE(rig.PtyPath().isEmpty()) << rig.LoaderLog().toStdString();
    QProcess upload;
    upload.start(UPLOAD_PATH, {QStringLiteral("--port"), QStringLiteral("COM1=") + rig.PtyPath()});
    ASSERT_TRUE(upload.waitForStarted(10000));
    EXPECT_FALSE(upload.waitForFinished(1500)) << upload.readAllStandardError().toStdString();
    EXPECT_EQ(upload.state(), QProcess::Running);
    upload.kill();
    upload.waitForFinished(10000);
}

}  // namespace

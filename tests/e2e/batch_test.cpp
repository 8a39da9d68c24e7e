// The shipped upload program, unattended (--batch) and with no display at
// all, against the simulated loader program on pseudo-terminals: its exit
// statuses, its output, signals, and several devices at once.
#include "LoaderProcess.h"
#include "RawNames.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QStringList kQuickFlash = {QStringLiteral("--flash-delay"), QStringLiteral("0")};
// The quick cadence keeps the many runs here short; the default one is
// exercised by the success case and the window's own end-to-end tests.
const QStringList kQuick = {QStringLiteral("--poll-ms"), QStringLiteral("1")};

QStringList Batch(const QString &pty, const QStringList &more = kQuick) {
    return QStringList{QStringLiteral("--batch"), QStringLiteral("--port"), QStringLiteral("COM1=") + pty} + more;
}

struct EndingCase {
    const char *name;
    QStringList loaderArgs;
    QStringList uploadArgs;  // after --batch --port COM1=<pty>
    QByteArray config;       // simple.dat's content, when not the good one
    int exitCode;
    QString says;  // on standard error, or on standard output for the log's endings
};

void PrintTo(const EndingCase &c, std::ostream *os) { *os << c.name; }

class BatchEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(BatchEnding, ExitsWithItsStatus) {
    const EndingCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash + c.loaderArgs);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    if (!c.config.isEmpty()) {
        QFile small(loader.Folder() + QStringLiteral("/small.bin"));
        ASSERT_TRUE(small.open(QIODevice::WriteOnly));
        small.write(QByteArray(1000, '\x55'));
        small.close();
        QFile config(loader.Folder() + QStringLiteral("/simple.dat"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(c.config);
    }

    Upload upload(loader.Folder(), Batch(loader.PtyPath(), kQuick + c.uploadArgs));
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);

    const std::string context = Context(upload, loader);
    EXPECT_EQ(upload.ExitCode(), c.exitCode) << context;
    EXPECT_TRUE(upload.Out().contains(c.says) || upload.Err().contains(c.says)) << context;
    EXPECT_FALSE(upload.Out().contains(QStringLiteral("success download"))) << context;
    // Qt's notes about the missing desktop stay out of what a script reads.
    for (const QString &line : upload.Err().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QStringLiteral("upload: "))) << context;
}

INSTANTIATE_TEST_SUITE_P(
    Loader, BatchEnding,
    ::testing::Values(
        EndingCase{"WrongImageSize", {}, {}, "small.bin\r\n", 3, QStringLiteral("upload: ERROR : File Size is 983040")},
        EndingCase{"PortThatIsNoSerialDevice",
                   {},
                   {QStringLiteral("--port"), QStringLiteral("COM2=/dev/null"), QStringLiteral("--select"),
                    QStringLiteral("COM2")},
                   {},
                   4,
                   QStringLiteral("upload: ERROR : COM Port")},
        EndingCase{"WrongReplyToNono", {QStringLiteral("--nono-reply"), QStringLiteral("XXXX")}, {}, {}, 5,
                   QStringLiteral("upload: Invalid Protocolo")},
        EndingCase{"ChecksumMismatch", {QStringLiteral("--wrong-checksum")}, {}, {}, 6,
                   QStringLiteral("upload: ERROR : Check Sum\nupload: ERROR : Upload Failure\n")},
        EndingCase{"FlashWriteFailure", {QStringLiteral("--end-reply"), QStringLiteral("ERR")}, {}, {}, 7,
                   QStringLiteral("upload failure (flash write error\n")},
        EndingCase{"LineDropsMidBlocks", {QStringLiteral("--hangup-at"), QStringLiteral("block:3")}, {}, {}, 8,
                   QStringLiteral("upload: hangup")},
        // A file problem, not a line fault: a script tells them apart.
        EndingCase{"ImageThatIsMissing", {}, {}, "missing.bin\r\n", 3, QStringLiteral("upload: ERROR : Serial Check")},
        EndingCase{"SilentLoaderAndATimeLimit",
                   {QStringLiteral("--silent-at"), QStringLiteral("greeting")},
                   {QStringLiteral("--timeout"), QStringLiteral("1")},
                   {},
                   10,
                   QStringLiteral("--timeout ran out after 1 s, waiting for the greeting (BABO)")}),
    [](const auto &info) { return std::string(info.param.name); });

// A device that resets right after its last answer drops the line, or
// reboots and prints kilobytes of boot text: what it answered before decides,
// at either cadence; and a run that ends by itself lets its last word reach
// the device before the port closes. A device that prints from the moment the
// port opens is woken all the same.
struct LastWordCase {
    const char *name;
    QStringList loaderArgs;
    QStringList uploadArgs;  // the cadence
    int exitCode;
    bool flashed;        // the flash file holds the image
    QString loaderSays;  // in the loader's log: what the device received
};

void PrintTo(const LastWordCase &c, std::ostream *os) { *os << c.name; }

class BatchLastWord : public ::testing::TestWithParam<LastWordCase> {};

TEST_P(BatchLastWord, EndsAsTheDeviceAnswered) {
    const LastWordCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash + c.loaderArgs);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();

    Upload upload(loader.Folder(), Batch(loader.PtyPath(), c.uploadArgs));
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);
    ASSERT_TRUE(loader.WaitForLog(c.loaderSays, 5000)) << Context(upload, loader);

    const std::string context = Context(upload, loader);
    EXPECT_EQ(upload.ExitCode(), c.exitCode) << context;
    EXPECT_EQ(loader.Flash() == loader.Image(), c.flashed) << context;
    EXPECT_EQ(upload.OutLines().contains(QStringLiteral("success download")), c.exitCode == 0) << context;
}

const QStringList kDropAfterEnd = {QStringLiteral("--drop-after"), QStringLiteral("end")};
const QStringList kDefaultCadence = {};
// 30 KB of boot text right after the answer to END: at the line rate, or in
// one burst as a USB device sends it.
const QStringList kBannerAfterEnd = {QStringLiteral("--banner-after-end"), QStringLiteral("30000")};
const QStringList kLineRate = {QStringLiteral("--baud"), QStringLiteral("115200")};
// Text at the line rate from the open, then 8 KB of boot text before the greeting.
const QStringList kChatterFromOpen = {QStringLiteral("--chatter-from-open"), QStringLiteral("11520"),
                                      QStringLiteral("--boot-text"), QStringLiteral("8192")};
// 20 KB of boot text before the greeting in one burst, as a USB device hands
// it over; text from the open faster than any line, then 8 KB more.
const QStringList kBurstBeforeGreeting = {QStringLiteral("--boot-text"), QStringLiteral("20480")};
const QStringList kFastChatterFromOpen = {QStringLiteral("--chatter-from-open"), QStringLiteral("204800"),
                                          QStringLiteral("--boot-text"), QStringLiteral("8192")};

INSTANTIATE_TEST_SUITE_P(
    Loader, BatchLastWord,
    ::testing::Values(
        LastWordCase{"EndThenDrop", kDropAfterEnd, kDefaultCadence, 0, true,
                     QStringLiteral("line dropped right after answering end")},
        LastWordCase{"EndThenDropQuick", kDropAfterEnd, kQuick, 0, true,
                     QStringLiteral("line dropped right after answering end")},
        LastWordCase{"FlashErrorThenDrop",
                     kDropAfterEnd + QStringList{QStringLiteral("--end-reply"), QStringLiteral("ERR")},
                     kDefaultCadence, 7, true, QStringLiteral("line dropped right after answering end")},
        LastWordCase{"MismatchThenDrop",
                     {QStringLiteral("--wrong-checksum"), QStringLiteral("--drop-after"), QStringLiteral("checksum")},
                     kQuick, 6, false, QStringLiteral("line dropped right after answering checksum")},
        LastWordCase{"MismatchTheDeviceHearsErr", {QStringLiteral("--wrong-checksum")}, kQuick, 6, false,
                     QStringLiteral("host answered \"ERR \" to the checksum")},
        LastWordCase{"EndThenBootText", kBannerAfterEnd + kLineRate, kDefaultCadence, 0, true,
                     QStringLiteral("bytes of boot text")},
        LastWordCase{"EndThenABurstOfBootTextQuick", kBannerAfterEnd, kQuick, 0, true,
                     QStringLiteral("bytes of boot text")},
        LastWordCase{"FlashErrorThenBootText",
                     kBannerAfterEnd + kLineRate + QStringList{QStringLiteral("--end-reply"), QStringLiteral("ERR")},
                     kDefaultCadence, 7, true, QStringLiteral("bytes of boot text")},
        LastWordCase{"ChatterFromTheOpen", kChatterFromOpen + kLineRate, kDefaultCadence, 0, true,
                     QStringLiteral("fault: chatter at 11520 bytes/s")},
        LastWordCase{"ChatterFromTheOpenQuick", kChatterFromOpen + kLineRate, kQuick, 0, true,
                     QStringLiteral("fault: chatter at 11520 bytes/s")},
        LastWordCase{"BurstBeforeTheGreetingQuick", kBurstBeforeGreeting, kQuick, 0, true,
                     QStringLiteral("20480 bytes of boot text before the greeting")},
        LastWordCase{"ChatterFasterThanTheLine", kFastChatterFromOpen, kDefaultCadence, 0, true,
                     QStringLiteral("fault: chatter at 204800 bytes/s")}),
    [](const auto &info) { return std::string(info.param.name); });

// The host not scheduled for a while, as a loaded machine does to it: while
// the device prints 8 KB of boot text at the line rate before its greeting,
// all of it there at once when the host runs again and the greeting found in
// it (both cadences, and longer pauses, run on the virtual clock); or between
// two blocks, for longer than the second after which the loader would drop
// the run by default, where the rig's loader waits ten (LoaderProcess.h).
struct HostAwayCase {
    const char *name;
    QStringList loaderArgs;
    QString awayFrom;  // in the loader's log
    int awayMs;
};

void PrintTo(const HostAwayCase &c, std::ostream *os) { *os << c.name; }

class BatchHostAway : public ::testing::TestWithParam<HostAwayCase> {};

TEST_P(BatchHostAway, StillFlashesTheImage) {
    const HostAwayCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash + kLineRate + c.loaderArgs);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();

    Upload upload(loader.Folder(), Batch(loader.PtyPath(), kQuick));
    ASSERT_TRUE(loader.WaitForLog(c.awayFrom, 30000)) << Context(upload, loader);
    ASSERT_EQ(::kill(upload.Pid(), SIGSTOP), 0);
    QThread::msleep(c.awayMs);
    ASSERT_EQ(::kill(upload.Pid(), SIGCONT), 0);
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);

    const std::string context = Context(upload, loader);
    EXPECT_EQ(upload.ExitCode(), 0) << context;
    EXPECT_TRUE(loader.Flash() == loader.Image()) << context;
}

INSTANTIATE_TEST_SUITE_P(
    Loader, BatchHostAway,
    ::testing::Values(HostAwayCase{"WhileTheDevicePrintsStillFindsTheGreeting",
                                   {QStringLiteral("--boot-text"), QStringLiteral("8192")},
                                   QStringLiteral("bytes of boot text before the greeting"), 1500},
                      HostAwayCase{"BetweenBlocksForLongerThanTheLoadersSecond", {}, QStringLiteral("block 0003"), 2500}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Batch, WholeRunAtTheDefaultCadenceFlashesTheImage) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();

    Upload upload(loader.Folder(), Batch(loader.PtyPath(), {}));
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);

    const std::string context = Context(upload, loader);
    EXPECT_EQ(upload.ExitCode(), 0) << context;
    EXPECT_TRUE(loader.Flash() == loader.Image()) << context;
    const QStringList lines = upload.OutLines();
    ASSERT_FALSE(lines.isEmpty()) << context;
    EXPECT_EQ(lines.first(), QStringLiteral("Waing BABO"));
    EXPECT_EQ(lines.last(), QStringLiteral("success download"));
    // The device's bytes are logged escaped: the length echo is binary, yet
    // nothing but printable ASCII reaches the terminal.
    EXPECT_TRUE(lines.contains(QRegularExpression(QStringLiteral("^12: \\[.+\\]$")))) << context;
    EXPECT_FALSE(upload.Out().contains(QRegularExpression(QStringLiteral("[^\\n -~]")))) << context;
    // Standard error is no terminal here: no progress line, and no box.
    EXPECT_EQ(upload.Err(), QString()) << context;
    // What the device felt on its end of the line.
    EXPECT_TRUE(loader.Log().contains(QStringLiteral("host line: 115200 8N1"))) << context;
}

TEST(Batch, InterruptMidBlocksCancelsAndTheLoaderServesTheNextRun) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         kQuickFlash + QStringList{QStringLiteral("--baud"), QStringLiteral("230400")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    {
        Upload upload(loader.Folder(), Batch(loader.PtyPath()));
        ASSERT_TRUE(loader.WaitForLog(QStringLiteral("block 0003"), 30000)) << Context(upload, loader);
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(static_cast<pid_t>(upload.Process().processId()), SIGINT);
        ASSERT_TRUE(upload.Finish(10000)) << Context(upload, loader);
        const qint64 ms = sinceSignal.elapsed();
        const std::string context = Context(upload, loader);
        EXPECT_EQ(upload.ExitCode(), 130) << context;
        EXPECT_LT(ms, 1500) << context;
        EXPECT_FALSE(upload.Out().contains(QStringLiteral("COMPARE CHECKSUM"))) << context;
        EXPECT_TRUE(loader.WaitForLog(QStringLiteral("host closed the line"), 5000)) << context;
    }
    Upload again(loader.Folder(), Batch(loader.PtyPath()));
    ASSERT_TRUE(again.Finish()) << Context(again, loader);
    EXPECT_EQ(again.ExitCode(), 0) << Context(again, loader);
    EXPECT_TRUE(loader.Flash() == loader.Image());
}

TEST(Batch, FourDevicesAtOnceAndASecondProcessOnABusyPort) {
    constexpr int kDevices = 4;
    std::vector<std::unique_ptr<LoaderProcess>> loaders;
    std::vector<std::unique_ptr<Upload>> uploads;
    for (int i = 0; i < kDevices; ++i) {
        // Each its own image, so no run can pass for another.
        QByteArray image = TestFirmware();
        image[100] = char(i);
        loaders.push_back(std::make_unique<LoaderProcess>(
            QStringLiteral(SIMLOADER_PATH), image,
            kQuickFlash + QStringList{QStringLiteral("--baud"), QStringLiteral("115200")}));
        ASSERT_FALSE(loaders.back()->PtyPath().isEmpty()) << loaders.back()->Log().toStdString();
    }
    for (const auto &loader : loaders)
        uploads.push_back(std::make_unique<Upload>(loader->Folder(), Batch(loader->PtyPath())));

    ASSERT_TRUE(uploads[0]->WaitForOutput(QStringLiteral("Read Size"), 30000)) << Context(*uploads[0], *loaders[0]);
    Upload intruder(loaders[0]->Folder(), Batch(loaders[0]->PtyPath()));
    ASSERT_TRUE(intruder.Finish(30000));
    EXPECT_EQ(intruder.ExitCode(), 4) << Context(intruder, *loaders[0]);
    EXPECT_TRUE(intruder.Err().contains(QStringLiteral("upload: ERROR : COM Port"))) << intruder.Err().toStdString();

    for (int i = 0; i < kDevices; ++i) {
        ASSERT_TRUE(uploads[i]->Finish()) << Context(*uploads[i], *loaders[i]);
        EXPECT_EQ(uploads[i]->ExitCode(), 0) << Context(*uploads[i], *loaders[i]);
        EXPECT_TRUE(loaders[i]->Flash() == loaders[i]->Image()) << "device " << i;
        EXPECT_EQ(uploads[i]->OutLines().filter(QStringLiteral("CHECK SUM ERROR")), QStringList()) << "device " << i;
    }
}

// Runs that must end well: what surrounds them (pages of boot text, a time
// limit, an image the operator may only read) does not get in their way.
struct SuccessCase {
    const char *name;
    QStringList loaderArgs;
    QStringList uploadArgs;  // after --batch --port COM1=<pty>
    bool readOnlyImage = false;
};

void PrintTo(const SuccessCase &c, std::ostream *os) { *os << c.name; }

class BatchSuccess : public ::testing::TestWithParam<SuccessCase> {};

// In the child: files as an ordinary user, for whom a 0444 file is read-only
// (root writes it anyway).
void BecomeNobody() {
    if (::geteuid() != 0)
        return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(120);
}

TEST_P(BatchSuccess, FlashesTheImage) {
    const SuccessCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), c.loaderArgs);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    std::function<void(QProcess &)> asNobody;
    if (c.readOnlyImage) {
        const QByteArray folder = QFile::encodeName(loader.Folder());
        ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
        ASSERT_EQ(::chmod((folder + "/image.bin").constData(), 0444), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(loader.PtyPath()).constData(), 0666), 0);
        asNobody = [](QProcess &p) { p.setChildProcessModifier(BecomeNobody); };
    }
    Upload upload(loader.Folder(), Batch(loader.PtyPath(), kQuick + c.uploadArgs), asNobody);
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);
    const std::string context = Context(upload, loader);
    EXPECT_EQ(upload.ExitCode(), 0) << context;
    EXPECT_TRUE(loader.Flash() == loader.Image()) << context;
    EXPECT_EQ(upload.OutLines().last(), QStringLiteral("success download")) << context;
    EXPECT_EQ(upload.Err(), QString()) << context;
}

INSTANTIATE_TEST_SUITE_P(
    Loader, BatchSuccess,
    ::testing::Values(
        // 16 KB of text at 11,520 bytes/s: 1.4 s of it, four times what the ring holds.
        SuccessCase{"BootTextAtTheLineRate",
                    kQuickFlash + QStringList{QStringLiteral("--baud"), QStringLiteral("115200"),
                                              QStringLiteral("--boot-text"), QStringLiteral("16384")},
                    {}},
        // Seconds, not milliseconds: 1.5 s of flash write ends well inside 10.
        SuccessCase{"TimeLimitLongerThanTheRun",
                    {QStringLiteral("--flash-delay"), QStringLiteral("1500")},
                    {QStringLiteral("--timeout"), QStringLiteral("10")}},
        SuccessCase{"ReadOnlyImage", kQuickFlash, {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The loader's clock, in seconds, at its first log line that holds `text`; -1 if none.
double LoggedAt(const QString &log, const QString &text) {
    for (const QString &line : log.split(QLatin1Char('\n')))
        if (line.contains(text))
            return line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed().toDouble();
    return -1;
}

// --poll-ms reaches the unattended run: at the default cadence every block
// waits at least one 100 ms look for its answer, 3.2 s for the 32 gaps
// between the 33 blocks; at 1 ms they go by in a fraction of that.
TEST(Batch, QuickCadenceReachesTheRun) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    Upload upload(loader.Folder(), Batch(loader.PtyPath(), kQuick));
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);
    const std::string context = Context(upload, loader);
    ASSERT_EQ(upload.ExitCode(), 0) << context;
    const double first = LoggedAt(loader.Log(), QStringLiteral("block 0000"));
    const double last = LoggedAt(loader.Log(), QStringLiteral("block 0032"));
    ASSERT_GE(first, 0) << context;
    ASSERT_GE(last, first) << context;
    EXPECT_LT(last - first, 1.6) << context;
}

// The run ends with `exitCode`, standard error holding `says`, and the image
// in the device's flash exactly when it succeeded.
void ExpectEnding(Upload &upload, const LoaderProcess &loader, int exitCode, const QString &says) {
    ASSERT_TRUE(upload.Finish()) << Context(upload, loader);
    const std::string context = Context(upload, loader);
    EXPECT_EQ(upload.ExitCode(), exitCode) << context;
    EXPECT_TRUE(upload.Err().contains(says)) << context;
    EXPECT_EQ(loader.Flash() == loader.Image(), exitCode == 0) << context;
}

struct FolderCase {
    const char *name;
    QString argument;  // %1 stands for the job's folder
    int exitCode;
    QString says;      // on standard error, for a refusal
    bool portByRelativeLink = false;  // COM1 named by a link in the folder the program starts in
};

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

class StartFolder : public ::testing::TestWithParam<FolderCase> {};

// Started elsewhere and pointed at the job: the run reads that folder's
// simple.dat and image, or the command line is refused.
TEST_P(StartFolder, RunsInTheFolderNamed) {
    const FolderCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    QTemporaryDir elsewhere;
    QString port = loader.PtyPath();
    if (c.portByRelativeLink) {
        port = QStringLiteral("line");
        ASSERT_TRUE(QFile::link(loader.PtyPath(), elsewhere.filePath(port)));
    }
    Upload upload(elsewhere.path(), Batch(port, kQuick + QStringList{c.argument.arg(loader.Folder())}));
    ExpectEnding(upload, loader, c.exitCode, c.says);
}

INSTANTIATE_TEST_SUITE_P(
    Upload, StartFolder,
    ::testing::Values(FolderCase{"Folder", QStringLiteral("%1"), 0, {}},
                      FolderCase{"ItsSimpleDat", QStringLiteral("%1/simple.dat"), 0, {}},
                      // The link is the caller's, found from where the program started.
                      FolderCase{"PortByRelativeLink", QStringLiteral("%1"), 0, {}, true},
                      FolderCase{"MissingName", QStringLiteral("%1/nowhere"), 2, QStringLiteral("upload: ")},
                      FolderCase{"FileThatIsNotSimpleDat", QStringLiteral("%1/image.bin"), 2,
                                 QStringLiteral("upload: ")}),
    [](const auto &info) { return std::string(info.param.name); });

// Names are the file system's bytes: a job folder and a link to the line
// whose names hold the byte 0xFF, which is no UTF-8. Given by a shell, as a
// script would; shown escaped when refused.
struct RawNameCase {
    const char *name;
    const char *folder;  // printf format under the job's folder
    const char *port;    // printf format of COM1's device under the job's folder
    int exitCode;
    QString says;
    QString eventsFolder;  // the start event's folder, after the job's; empty: no events
};

void PrintTo(const RawNameCase &c, std::ostream *os) { *os << c.name; }

class RawNames : public ::testing::TestWithParam<RawNameCase> {};

void CopyFile(const QByteArray &from, const QByteArray &to) {
    FILE *source = std::fopen(from.constData(), "rb");
    FILE *target = std::fopen(to.constData(), "wb");
    ASSERT_TRUE(source && target);
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, source)) > 0)
        ASSERT_EQ(std::fwrite(buffer, 1, got, target), got);
    std::fclose(source);
    ASSERT_EQ(std::fclose(target), 0);
}

TEST_P(RawNames, AreTakenAsBytes) {
    const RawNameCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    const QByteArray home = QFile::encodeName(loader.Folder());
    const QByteArray job = home + "/job\xFF";
    ASSERT_EQ(::mkdir(job.constData(), 0755), 0);
    CopyFile(home + "/simple.dat", job + "/simple.dat");
    CopyFile(home + "/image.bin", job + "/image.bin");
    ASSERT_EQ(::symlink(QFile::encodeName(loader.PtyPath()).constData(), (home + "/\xFFline").constData()), 0);

    QTemporaryDir elsewhere;
    const QString script = QStringLiteral(
        "exec \"$0\" --batch --events --poll-ms 1 --port \"COM1=$(printf '%s/%2' \"$1\")\" "
        "\"$(printf \"%s/%1\" \"$1\")\"").arg(QString::fromLatin1(c.folder), QString::fromLatin1(c.port));
    Upload upload(elsewhere.path(),
                  {QStringLiteral("-c"), script, QStringLiteral(UPLOAD_PATH), loader.Folder()}, {},
                  QStringLiteral("/bin/sh"));
    ExpectEnding(upload, loader, c.exitCode, c.says.contains(QLatin1String("%1")) ? c.says.arg(loader.Folder()) : c.says);
    if (c.eventsFolder.isEmpty())
        return;
    // The events show the names as the log does; every event is one line of JSON.
    const QStringList lines = upload.Out().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << Context(upload, loader);
    for (const QString &line : lines)
        EXPECT_FALSE(QJsonDocument::fromJson(line.toUtf8()).isNull()) << line.toStdString();
    const QJsonObject start = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    EXPECT_EQ(start.value(QStringLiteral("folder")).toString(), loader.Folder() + c.eventsFolder);
    // A link is followed to its device; a missing device is shown as named.
    const QString device = c.exitCode == 0 ? loader.PtyPath()
                                           : loader.Folder() + QLatin1Char('/') +
                                                 ShowName(NameFromBytes(QByteArray(c.port).replace("\\377", "\xFF")));
    EXPECT_EQ(start.value(QStringLiteral("device")).toString(), device);
}

INSTANTIATE_TEST_SUITE_P(
    Upload, RawNames,
    ::testing::Values(RawNameCase{"FolderAndLink", "job\\377", "\\377line", 0, {}, QStringLiteral("/job\\xFF")},
                      RawNameCase{"MissingFolderShownEscaped", "gone\\377", "\\377line", 2,
                                  QStringLiteral("/gone\\xFF: no such file or folder\n"), {}},
                      // A missing device is the port's failure, whatever its name's bytes.
                      RawNameCase{"MissingPortThatIsNotUtf8", "job\\377", "gone\\377", 4,
                                  QStringLiteral("upload: cannot open COM1 (%1/gone\\xFF): No such file or directory\n"
                                                 "upload: ERROR : COM Port\n"),
                                  QStringLiteral("/job\\xFF")},
                      RawNameCase{"MissingPortUtf8Twin", "job\\377", "gone", 4,
                                  QStringLiteral("upload: cannot open COM1 (%1/gone): No such file or directory\n"
                                                 "upload: ERROR : COM Port\n"),
                                  QStringLiteral("/job\\xFF")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Window, SignalEndsAnIdleWindowWithItsStatus) {
    QProcess upload;
    QProcessEnvironment env = Headless();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    upload.setProcessEnvironment(env);
    upload.start(QStringLiteral(UPLOAD_PATH), {QStringLiteral("--port"), QStringLiteral("COM1=/dev/null")});
    ASSERT_TRUE(upload.waitForStarted(10000));
    // Up and in its message loop.
    ASSERT_FALSE(upload.waitForFinished(1000)) << upload.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(upload.processId()), SIGTERM);
    ASSERT_TRUE(upload.waitForFinished(5000));
    EXPECT_EQ(upload.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(upload.exitCode(), 143);
}

}  // namespace

// Unattended runs against what surrounds them on a production line: log
// readers that go away or stop reading, signals from a dropped session or
// during the preparation, a terminal's progress line, and the event stream
// that programs read instead of the log.
#include "LoaderProcess.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QStringList kQuickFlash = {QStringLiteral("--flash-delay"), QStringLiteral("0")};

QStringList Batch(const QString &pty, const QStringList &more = {}) {
    return QStringList{QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QStringLiteral("1"),
                       QStringLiteral("--port"), QStringLiteral("COM1=") + pty} +
           more;
}

// A FIFO for the run's standard output, with the test holding its reading end.
struct LogPipe {
    LogPipe() {
        path = dir.filePath(QStringLiteral("log"));
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        // Close-on-exec, or the run itself would hold the reading end open.
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~LogPipe() { CloseReader(); }
    void CloseReader() {
        if (reader >= 0)
            ::close(reader);
        reader = -1;
    }
    // Reads until a whole first line is in; false after `ms`.
    bool ReadFirstLine(int ms, QByteArray *line) {
        QElapsedTimer t;
        t.start();
        while (!line->contains('\n') && t.elapsed() < ms) {
            char c[256];
            const ssize_t n = ::read(reader, c, sizeof c);
            if (n > 0)
                line->append(c, n);
            else
                QThread::msleep(5);
        }
        return line->contains('\n');
    }
    QTemporaryDir dir;
    QString path;
    int reader = -1;
};

// Waits until the process has its signal handlers in place, so a signal
// sent now is the program's to handle: the run is about to start.
bool HandlesSignals(pid_t pid, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("SigCgt:") && (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1)
                    return true;
        }
        QThread::msleep(2);
    }
    return false;
}

// How many blocks the length the host announced makes, by the loader's log.
int BlocksTheLoaderExpected(const LoaderProcess &loader) {
    static const QRegularExpression length(QStringLiteral("\\blength (\\d+)"));
    const auto m = length.match(loader.Log());
    return m.hasMatch() ? (m.captured(1).toInt() + 3499) / 3500 : -1;
}

// ------------------------------------------------------------ log readers

// A refused command line is one line on standard error for a script, however
// the value it quotes was typed: a line feed in it shows as \x0A.
TEST(Unattended, RefusalIsOneLineWhateverTheValueHolds) {
    QTemporaryDir folder;
    Upload run(folder.path(), {QStringLiteral("--batch"), QStringLiteral("--expect-sha256"), QStringLiteral("ab\ncd")});
    ASSERT_TRUE(run.Finish(20000));
    EXPECT_EQ(run.ExitCode(), 2);
    EXPECT_EQ(run.Err().toStdString(),
              "upload: --expect-sha256 ab\\x0Acd: expected 64 hexadecimal digits (see upload --help)\n");
}

TEST(Unattended, ALogReaderThatGoesAwayDoesNotStopTheRun) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    LogPipe pipe;
    ASSERT_GE(pipe.reader, 0);
    Upload run(loader.Folder(), Batch(loader.PtyPath()),
            [&](QProcess &p) { p.setStandardOutputFile(pipe.path); });
    QByteArray first;
    ASSERT_TRUE(pipe.ReadFirstLine(20000, &first)) << Context(run, loader);
    EXPECT_TRUE(first.startsWith("Waing BABO\n"));
    pipe.CloseReader();  // as `| head -1` does

    ASSERT_TRUE(run.Finish()) << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), 0) << Context(run, loader);
    EXPECT_TRUE(loader.Flash() == loader.Image()) << Context(run, loader);
    EXPECT_EQ(run.Err().count(QStringLiteral("log on standard output was cut short")), 1) << Context(run, loader);
}

// A device that talks without end while nobody reads the log: the time limit
// still ends the run.
TEST(Unattended, ALogReaderThatStopsReadingHoldsNeitherTheTimeLimitNorTheExit) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    std::atomic<bool> talking{true};
    std::thread device([&] {
        // Awake once the host's wake-up comes, then talking at about the rate
        // of a line at 115200 bit/s, which the run keeps up with.
        const QByteArray line = "boot: checking memory bank 0123456789abcdef, all good\r\n";
        bool awake = false;
        while (talking) {
            char sink[4096];
            while (::read(master, sink, sizeof sink) > 0)
                awake = true;
            for (int i = 0; awake && i < 2; ++i)
                [[maybe_unused]] ssize_t n = ::write(master, line.constData(), size_t(line.size()));
            QThread::msleep(10);
        }
    });
    QTemporaryDir folder;
    {
        QFile image(folder.filePath(QStringLiteral("image.bin")));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(TestFirmware());
        QFile config(folder.filePath(QStringLiteral("simple.dat")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("image.bin\r\n");
    }
    LogPipe pipe;  // held open, never read
    // The smallest pipe, so the chatter's log fills it within the first second.
    ::fcntl(pipe.reader, F_SETPIPE_SZ, 4096);
    QElapsedTimer t;
    t.start();
    Upload run(folder.path(), Batch(slave, {QStringLiteral("--timeout"), QStringLiteral("5")}),
            [&](QProcess &p) { p.setStandardOutputFile(pipe.path); });
    const bool finished = run.Finish(20000);
    const qint64 ms = t.elapsed();
    talking = false;
    device.join();
    ::close(master);
    ASSERT_TRUE(finished);
    EXPECT_EQ(run.ExitCode(), 10) << run.Err().toStdString();
    // Held by the reader, the run would never end (Finish above fails).
    // Alone this takes about 5.5 s; the bound leaves room for a loaded machine.
    EXPECT_LT(ms, 12000);
    EXPECT_TRUE(run.Err().contains(QStringLiteral("cut short"))) << run.Err().toStdString();
}

// --------------------------------------------------------------- signals

TEST(Unattended, HangUpSignalCancelsLikeTerminate) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         kQuickFlash + QStringList{QStringLiteral("--baud"), QStringLiteral("230400")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    Upload run(loader.Folder(), Batch(loader.PtyPath()));
    ASSERT_TRUE(loader.WaitForLog(QStringLiteral("block 0003"), 30000)) << Context(run, loader);
    ::kill(run.Pid(), SIGHUP);
    ASSERT_TRUE(run.Finish(10000)) << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), 129) << Context(run, loader);
    EXPECT_TRUE(loader.WaitForLog(QStringLiteral("host closed the line"), 5000)) << Context(run, loader);
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("checksum sent"))) << Context(run, loader);
}

TEST(Unattended, SignalDuringThePreparationSendsNothing) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    Upload run(loader.Folder(), Batch(loader.PtyPath()));
    ASSERT_TRUE(HandlesSignals(run.Pid())) << Context(run, loader);
    ::kill(run.Pid(), SIGTERM);
    ASSERT_TRUE(run.Finish(20000)) << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), 143) << Context(run, loader);
    QThread::msleep(300);
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("wake-up"))) << Context(run, loader);
    EXPECT_FALSE(run.Out().contains(QStringLiteral("Waing BABO"))) << Context(run, loader);
}

// A run with --events cancelled by a signal before it sent anything: it
// ended by itself with the signal's status, its end event the last line,
// and the device never heard from it.
void ExpectCancelledBeforeItsFirstByte(Upload &run, const LoaderProcess &loader, int status, const QString &ending) {
    ASSERT_TRUE(run.Finish(20000)) << Context(run, loader);
    ASSERT_EQ(run.Process().exitStatus(), QProcess::NormalExit)
        << "killed by signal " << run.Process().exitCode() << "\n" << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), status) << Context(run, loader);
    const QStringList lines = run.OutLines();
    ASSERT_FALSE(lines.isEmpty()) << Context(run, loader);
    const QJsonObject end = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    EXPECT_EQ(end[QStringLiteral("event")], QStringLiteral("end")) << Context(run, loader);
    EXPECT_EQ(end[QStringLiteral("status")].toInt(), status);
    EXPECT_EQ(end[QStringLiteral("ending")].toString(), ending);
    QThread::msleep(300);
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("wake-up"))) << Context(run, loader);
}

// The signals are caught before anything else the program does: one that
// comes in its first instants is a cancel like any other, and the end event
// is still the last one. SIGQUIT too, rather than a core dump.
TEST(Unattended, SignalAtTheStartIsACancelWithItsEndEvent) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    Upload run(loader.Folder(), Batch(loader.PtyPath(), {QStringLiteral("--events")}));
    ASSERT_TRUE(HandlesSignals(run.Pid())) << Context(run, loader);
    ::kill(run.Pid(), SIGQUIT);
    ExpectCancelledBeforeItsFirstByte(run, loader, 131, QStringLiteral("cancelled by SIGQUIT"));
}

// A signal while the program is still starting: a library preloaded into it
// sends it from its own start-up code (signal_at_load.c), before the
// starter's main and long before the program is loaded, with no waiting for
// the handlers. It is a cancel like any other: the signal's status, the end
// event last, the journal's row.
struct StartUpSignalCase {
    const char *name;
    int signo;
    int status;
    QString ending;
};

void PrintTo(const StartUpSignalCase &c, std::ostream *os) { *os << c.name; }

class SignalWhileStarting : public ::testing::TestWithParam<StartUpSignalCase> {};

TEST_P(SignalWhileStarting, IsACancelWithItsEndEventAndJournalRow) {
    const StartUpSignalCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    QTemporaryDir journalFolder;
    const QString journal = journalFolder.filePath(QStringLiteral("runs.csv"));
    Upload run(loader.Folder(), Batch(loader.PtyPath(), {QStringLiteral("--events"), QStringLiteral("--journal"), journal}),
               [&](QProcess &p) {
                   QProcessEnvironment env = p.processEnvironment();
                   env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SIGNAL_AT_LOAD_PATH));
                   env.insert(QStringLiteral("UPLOAD_TEST_SIGNAL_AT_LOAD"), QString::number(c.signo));
                   // A sanitizer build's runtime would refuse to be loaded after it.
                   const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
                   env.insert(QStringLiteral("ASAN_OPTIONS"),
                              (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                                  QStringLiteral("verify_asan_link_order=0"));
                   p.setProcessEnvironment(env);
               });
    ExpectCancelledBeforeItsFirstByte(run, loader, c.status, c.ending);
    QFile rows(journal);
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly)) << Context(run, loader);
    const QByteArray text = rows.readAll();
    EXPECT_EQ(text.count(',' + c.ending.toUtf8() + ',' + QByteArray::number(c.status) + ','), 1) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Unattended, SignalWhileStarting,
    ::testing::Values(StartUpSignalCase{"Interrupt", SIGINT, 130, QStringLiteral("cancelled by SIGINT")},
                      StartUpSignalCase{"Terminate", SIGTERM, 143, QStringLiteral("cancelled by SIGTERM")},
                      StartUpSignalCase{"Quit", SIGQUIT, 131, QStringLiteral("cancelled by SIGQUIT")}),
    [](const auto &info) { return std::string(info.param.name); });

// The first signal asks the run to unwind at its next wait; a second one is
// someone who will not wait for that, and ends the program at once.
TEST(Unattended, SecondSignalEndsTheProgramAtOnce) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("20000"), QStringLiteral("--host-timeout"),
                          QStringLiteral("30000")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    // The default cadence: the flash-write wait looks every 2.5 s. Both
    // signals come before the run's next pump can see the first (two of a
    // kind sent at once could be taken as one).
    Upload run(loader.Folder(), {QStringLiteral("--batch"), QStringLiteral("--port"),
                                    QStringLiteral("COM1=") + loader.PtyPath()});
    ASSERT_TRUE(loader.WaitForLog(QStringLiteral("writing flash"), 30000)) << Context(run, loader);
    QElapsedTimer t;
    t.start();
    ::kill(run.Pid(), SIGINT);
    ::kill(run.Pid(), SIGTERM);
    ASSERT_TRUE(run.Finish(10000)) << Context(run, loader);
    EXPECT_EQ(run.Process().exitStatus(), QProcess::CrashExit) << Context(run, loader);
    // Whichever of the two the system delivered second ends it, by its default action.
    const int killedBy = run.Process().exitCode();
    EXPECT_TRUE(killedBy == SIGINT || killedBy == SIGTERM) << killedBy << Context(run, loader);
    EXPECT_LT(t.elapsed(), 2000) << "the second signal waited for the run's next look";
}

// ----------------------------------------------------------- progress line

// The line is redrawn five times a second, whenever the run handles its
// messages: a stage is sure to be drawn only if it lasts several redraws.
// The flash write here takes 1.5 s (a device's takes about 3 s); one that
// ends at once leaves the host's two 100 ms pauses, too few looks for the
// line to catch it every time.
TEST(Unattended, ProgressLineOnlyOnATerminalsStandardError) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("1500"), QStringLiteral("--baud"),
                          QStringLiteral("460800"), QStringLiteral("--host-timeout"), QStringLiteral("30000")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    Upload run(loader.Folder(), Batch(loader.PtyPath()),
            [&](QProcess &p) { p.setStandardErrorFile(terminal); });
    QByteArray screen;
    QElapsedTimer t;
    t.start();
    while (run.Process().state() != QProcess::NotRunning && t.elapsed() < 60000) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            screen.append(buf, n);
        run.Process().waitForFinished(20);
    }
    ASSERT_TRUE(run.Finish(10000)) << Context(run, loader);
    ::close(master);
    EXPECT_EQ(run.ExitCode(), 0) << Context(run, loader);
    // The image's compressed size divided by 3500, rounded up.
    const QByteArray blocks = "/" + QByteArray::number(BlocksTheLoaderExpected(loader)) + " ";
    EXPECT_TRUE(screen.contains(blocks)) << screen.toStdString();
    EXPECT_FALSE(screen.contains("/" + QByteArray::number(BlocksTheLoaderExpected(loader) - 1) + " "))
        << screen.toStdString();
    EXPECT_TRUE(screen.contains("writing flash")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("\r\x1b[K"));
    EXPECT_FALSE(run.Out().contains(QChar(0x1B))) << Context(run, loader);
    EXPECT_TRUE(run.Out().contains(QStringLiteral("success download")));
}

// ------------------------------------------------------------ event stream

struct EventCase {
    const char *name;
    QStringList loaderArgs;
    int status;
    QString ending;
    QStringList boxes;
    QString detail;  // how the end event's detail begins; empty: it has none
};

void PrintTo(const EventCase &c, std::ostream *os) { *os << c.name; }

class EventStream : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventStream, TellsTheRunLineByLine) {
    const EventCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), kQuickFlash + c.loaderArgs);
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    Upload run(loader.Folder(), Batch(loader.PtyPath(), {QStringLiteral("--events")}));
    ASSERT_TRUE(run.Finish()) << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), c.status) << Context(run, loader);

    std::vector<QJsonObject> events;
    for (const QString &line : run.Out().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        events.push_back(doc.object());
    }
    ASSERT_GE(events.size(), 3u) << Context(run, loader);
    EXPECT_EQ(events.front()[QStringLiteral("event")], QStringLiteral("start"));
    EXPECT_EQ(events.front()[QStringLiteral("version")].toInt(), 2);
    EXPECT_EQ(events.front()[QStringLiteral("device")].toString(), loader.PtyPath());
    const QJsonObject &end = events.back();
    EXPECT_EQ(end[QStringLiteral("event")], QStringLiteral("end"));
    EXPECT_EQ(end[QStringLiteral("status")].toInt(), c.status);
    EXPECT_EQ(end[QStringLiteral("ending")].toString(), c.ending);
    EXPECT_GT(end[QStringLiteral("seconds")].toDouble(), 0.0);
    EXPECT_EQ(end.contains(QStringLiteral("detail")), !c.detail.isEmpty());
    const QString detail = end[QStringLiteral("detail")].toString();
    EXPECT_TRUE(detail.startsWith(c.detail)) << detail.toStdString();
    // Each of these details is a wrong reply, also given as data.
    EXPECT_EQ(end.contains(QStringLiteral("step")), !c.detail.isEmpty());
    EXPECT_EQ(end.contains(QStringLiteral("got_hex")), !c.detail.isEmpty());

    QStringList boxes, logs;
    int lastBlock = 0, blocks = 0;
    QString sha;
    for (const QJsonObject &e : events) {
        const QString kind = e[QStringLiteral("event")].toString();
        if (kind == QStringLiteral("box"))
            boxes << e[QStringLiteral("text")].toString();
        else if (kind == QStringLiteral("log"))
            logs << e[QStringLiteral("text")].toString();
        else if (kind == QStringLiteral("image"))
            sha = e[QStringLiteral("sha256")].toString();
        else if (kind == QStringLiteral("progress") && e[QStringLiteral("block")].toInt() > 0) {
            EXPECT_GE(e[QStringLiteral("block")].toInt(), lastBlock) << "the block loop never goes back";
            lastBlock = e[QStringLiteral("block")].toInt();
            blocks = e[QStringLiteral("blocks")].toInt();
            EXPECT_LE(e[QStringLiteral("sent")].toInt(), e[QStringLiteral("total")].toInt());
        }
    }
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(sha, QString::fromLatin1(QCryptographicHash::hash(loader.Image(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(logs.value(0), QStringLiteral("Waing BABO"));
    if (!detail.isEmpty()) {
        EXPECT_TRUE(logs.contains(detail)) << "the detail is the log line that says it";
    }
    EXPECT_EQ(blocks, BlocksTheLoaderExpected(loader));
    EXPECT_EQ(lastBlock, blocks);
    // Standard error still carries the boxes for people.
    for (const QString &box : c.boxes)
        EXPECT_TRUE(run.Err().contains(QStringLiteral("upload: ") + box));
}

INSTANTIATE_TEST_SUITE_P(
    Loader, EventStream,
    ::testing::Values(EventCase{"Success", {}, 0, QStringLiteral("success download"), {}, {}},
                      EventCase{"ChecksumMismatch",
                                {QStringLiteral("--wrong-checksum")},
                                6,
                                QStringLiteral("ERROR : Check Sum"),
                                {QStringLiteral("ERROR : Check Sum"), QStringLiteral("ERROR : Upload Failure")},
                                QStringLiteral("expected the checksum ")},
                      EventCase{"FlashError",
                                {QStringLiteral("--end-reply"), QStringLiteral("ERR")},
                                7,
                                QStringLiteral("upload failure (flash write error"),
                                {},
                                QStringLiteral("expected END after the flash write, got 'ERR ' (45 52 52 20)")}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

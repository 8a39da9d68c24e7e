// The gang view with the shipped upload program as every row's run and
// simulated loaders on pseudo-terminals coming and going as links in a folder
// that --ports matches: what the loaders received, what the rows show, what
// the journal holds, and that no run outlives the view.
#include "GangView.h"
#include "RunJournal.h"
#include "Waiting.h"
#include "LoaderProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <sys/stat.h>
#include <functional>
#include <memory>

namespace {

constexpr int kRunMs = 60000;
// Rows follow the devices within about a second.
constexpr int kRowMs = 1500;
const QStringList kQuickFlash = {QStringLiteral("--flash-delay"), QStringLiteral("0")};

QByteArray GangFirmware() {
    QByteArray head;
    for (int i = 0; head.size() < 8192; ++i)
        head += QByteArray::number(i * 2654435761u % 1000) + ": mov r0, #1; bl flash\n";
    return FirmwareImage(head);
}

bool Alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// The processes `pid` started that are still there, from every one of its threads.
QList<qint64> Children(qint64 pid) {
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &child : f.readAll().split(' '))
                if (child.trimmed().toLongLong() > 0)
                    children << child.trimmed().toLongLong();
    }
    return children;
}

class GangLive : public ::testing::Test {
protected:
    // A loader on a pseudo-terminal, its link named `name` in the folder of links.
    LoaderProcess &Loader(const QString &name, const QStringList &args) {
        loaders_.push_back(std::make_unique<LoaderProcess>(QStringLiteral(SIMLOADER_PATH), image_, kQuickFlash + args));
        EXPECT_FALSE(loaders_.back()->PtyPath().isEmpty()) << loaders_.back()->Log().toStdString();
        EXPECT_TRUE(QFile::link(loaders_.back()->PtyPath(), Link(name)));
        return *loaders_.back();
    }
    QString Link(const QString &name) const { return links_.filePath(name); }
    // The program's own gang view on the folder of links, with `more` options
    // (this process's environment, its state folder too, but no display).
    void StartGang(QProcess &gang, const QStringList &more = {}) const {
        QProcessEnvironment env = Headless();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        gang.setProcessEnvironment(env);
        gang.start(QStringLiteral(UPLOAD_PATH),
                   QStringList{QStringLiteral("--gang"), QStringLiteral("--auto"), QStringLiteral("--ports"),
                               links_.filePath(QStringLiteral("loader*")), QStringLiteral("--poll-ms"),
                               QStringLiteral("1")} +
                       more + QStringList{job_.path()});
    }
    TGangOptions Options() const {
        TGangOptions o;
        o.folder = job_.path();
        o.portGlobs = {links_.filePath(QStringLiteral("loader*"))};
        o.autoStart = true;
        o.child.program = QStringLiteral(UPLOAD_PATH);
        o.child.arguments = GangRunArguments(1);
        return o;
    }
    // The board `loader` (its link "later1") plugged in once the program's
    // view is up (it checks its journal as it opens, then looks at the devices
    // twice a second), and its run under way: the view's one child.
    void PlugOnceTheViewIsUp(QProcess &gang, LoaderProcess &loader, QList<qint64> *children) {
        const QString journalPath = job_.filePath(QStringLiteral("simple-upload-journal.csv"));
        ASSERT_TRUE(PumpUntil([&] { return QFile::exists(journalPath); }, kRunMs))
            << gang.readAllStandardError().constData();
        PumpFor(kRowMs);
        ASSERT_TRUE(QFile::rename(Link(QStringLiteral("later1")), Link(QStringLiteral("loader1"))));
        ASSERT_TRUE(loader.WaitForLog(QStringLiteral("block 0001"), kRunMs)) << loader.Log().toStdString();
        *children = Children(gang.processId());
        ASSERT_EQ(children->size(), 1);
    }
    void SetUp() override {
        QFile config(job_.filePath(QStringLiteral("simple.dat")));
        QFile image(job_.filePath(QStringLiteral("board.bin")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly) && image.open(QIODevice::WriteOnly));
        config.write("board.bin\r\n");
        image.write(image_);
    }

    QByteArray image_ = GangFirmware();
    QTemporaryDir job_, links_;
    std::vector<std::unique_ptr<LoaderProcess>> loaders_;
};

TEST_F(GangLive, LoadersComeAndGoRunOnTheirOwnAndAreRecorded) {
    TGangView view(Options());
    view.show();
    LoaderProcess &good = Loader(QStringLiteral("loader1"), {});
    LoaderProcess &bad = Loader(QStringLiteral("loader2"), {QStringLiteral("--wrong-checksum")});
    const QString goodLink = Link(QStringLiteral("loader1")), badLink = Link(QStringLiteral("loader2"));
    ASSERT_TRUE(PumpUntil([&] { return view.Paths().size() == 2; }, kRowMs));
    ASSERT_TRUE(PumpUntil([&] { return view.PassedCount() + view.FailedCount() == 2; }, kRunMs))
        << good.Log().toStdString() << bad.Log().toStdString();

    EXPECT_EQ(view.Run(goodLink)->State(), TGangRun::Passed) << view.Run(goodLink)->Log().join('\n').toStdString();
    EXPECT_EQ(good.Flash(), image_);
    EXPECT_EQ(view.Run(badLink)->State(), TGangRun::Failed);
    EXPECT_EQ(view.Run(badLink)->Ending(), QStringLiteral("ERROR : Check Sum"));
    EXPECT_EQ(view.Run(badLink)->Status(), 6);
    EXPECT_TRUE(bad.Log().contains(QStringLiteral("ERR"))) << bad.Log().toStdString();

    // Both boards go: their rows hold their places, greyed, with the last
    // result and log, until cleared.
    QFile::remove(badLink);
    ASSERT_TRUE(PumpUntil([&] { return view.Removed(badLink); }, kRowMs));
    EXPECT_EQ(view.StateText(badLink), QStringLiteral("removed: failed: checksum mismatch"));
    EXPECT_TRUE(view.Run(badLink)->Log().join('\n').contains(QStringLiteral("ERROR : Check Sum")));
    QFile::remove(goodLink);
    ASSERT_TRUE(PumpUntil([&] { return view.Removed(goodLink); }, kRowMs));
    EXPECT_EQ(view.StateText(goodLink), QStringLiteral("removed: passed"));
    EXPECT_EQ(view.Paths(), (QStringList{goodLink, badLink}));
    EXPECT_EQ(view.PassedCount(), 1);
    EXPECT_EQ(view.FailedCount(), 1);
    view.ClearRemoved();
    EXPECT_TRUE(view.Paths().isEmpty());

    QFile journal(view.JournalPath());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = journal.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').constData();
    const QByteArray sha = QCryptographicHash::hash(image_, QCryptographicHash::Sha256).toHex();
    for (const auto &[link, ending] : {std::pair{goodLink, QByteArray(",success download,0,")},
                                       std::pair{badLink, QByteArray(",ERROR : Check Sum,6,")}}) {
        const QByteArray expected = "," + link.toUtf8() + ",,,board.bin," + sha + ending;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.contains(expected); }), 1)
            << expected.constData() << "\n" << lines.join('\n').constData();
    }
}

// An adapter re-plugged comes back at the same path, to the same device name:
// here a loader ends and the next one gets the same pseudo-terminal, between
// two looks of the view. Only the node is new; the next board is flashed.
TEST_F(GangLive, NextBoardAtTheSameDeviceNodeIsFlashed) {
    TGangOptions o = Options();
    o.scanMs = 3600000;  // the test looks when it chooses to
    TGangView view(o);
    LoaderProcess &first = Loader(QStringLiteral("loader1"), {});
    const QString link = Link(QStringLiteral("loader1")), pty = first.PtyPath();
    view.Scan();
    ASSERT_TRUE(PumpUntil([&] { return view.PassedCount() == 1; }, kRunMs)) << first.Log().toStdString();
    EXPECT_EQ(first.Flash(), image_);
    loaders_.clear();  // unplugged: its pseudo-terminal goes
    // The next loader on the freed number; any other number taken meanwhile is held, then let go.
    std::vector<std::unique_ptr<LoaderProcess>> others;
    for (int i = 0; i < 8; ++i) {
        auto next = std::make_unique<LoaderProcess>(QStringLiteral(SIMLOADER_PATH), image_, kQuickFlash);
        if (next->PtyPath() == pty) {
            loaders_.push_back(std::move(next));
            break;
        }
        others.push_back(std::move(next));
    }
    others.clear();
    // Another program on the machine may take the freed number first: nothing to show then.
    if (loaders_.size() != 1u)
        GTEST_SKIP() << "the pseudo-terminal " << pty.toStdString() << " went to another program";
    view.Scan();
    ASSERT_TRUE(PumpUntil([&] { return view.PassedCount() == 2; }, kRunMs))
        << view.StateText(link).toStdString() << loaders_.back()->Log().toStdString();
    EXPECT_EQ(loaders_.back()->Flash(), image_);
    EXPECT_EQ(view.Run(link)->State(), TGangRun::Passed);
}

// Boards flashed at once each get a number of their own from the range,
// written into their flash at the offset, shown on their row and recorded.
TEST_F(GangLive, EveryBoardItsOwnNumber) {
    constexpr int kBoards = 3;
    constexpr int kOffset = 0x4000;  // erased flash in the image
    TGangOptions options = Options();
    options.child.arguments << QStringLiteral("--serial") << QStringLiteral("0x4000:u32be")
                            << QStringLiteral("--serial-first") << QStringLiteral("7") << QStringLiteral("--serial-last")
                            << QStringLiteral("9");
    TGangView view(options);
    view.show();
    for (int i = 1; i <= kBoards; ++i)
        Loader(QStringLiteral("loader%1").arg(i), {});
    ASSERT_TRUE(PumpUntil([&] { return view.PassedCount() + view.FailedCount() == kBoards; }, kRunMs));
    ASSERT_EQ(view.PassedCount(), kBoards);

    QStringList numbers;
    for (int i = 0; i < kBoards; ++i) {
        const TGangRun &run = *view.Run(Link(QStringLiteral("loader%1").arg(i + 1)));
        const QByteArray flash = loaders_[size_t(i)]->Flash();
        ASSERT_EQ(flash.size(), image_.size());
        const QByteArray field = flash.mid(kOffset, 4);
        const quint32 number = quint32(uchar(field[0])) << 24 | quint32(uchar(field[1])) << 16 |
                               quint32(uchar(field[2])) << 8 | uchar(field[3]);
        EXPECT_EQ(QString::number(number), run.Serial());
        EXPECT_EQ(flash.left(kOffset) + flash.mid(kOffset + 4), image_.left(kOffset) + image_.mid(kOffset + 4));
        numbers << run.Serial();
    }
    numbers.sort();
    EXPECT_EQ(numbers, (QStringList{QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")}));

    QFile journal(view.JournalPath());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QByteArray lines = journal.readAll();
    EXPECT_EQ(lines.count(",success download,0,"), kBoards) << lines.constData();
    for (const QString &n : numbers)
        EXPECT_TRUE(lines.contains(QStringLiteral(",%1,").arg(n).toUtf8())) << lines.constData();

    // The range is used up: the next board's run ends before its port opens,
    // and the board, never touched, is no failed board.
    LoaderProcess &fourth = Loader(QStringLiteral("loader4"), {});
    const QString fourthLink = Link(QStringLiteral("loader4"));
    ASSERT_TRUE(PumpUntil([&] { return view.Run(fourthLink) && view.Run(fourthLink)->State() == TGangRun::NotStarted; },
                          kRunMs));
    EXPECT_EQ(view.Run(fourthLink)->Status(), 11);
    EXPECT_EQ(view.StateText(fourthLink), QStringLiteral("not started: numbers used up"));
    EXPECT_EQ(view.FailedCount(), 0);
    EXPECT_TRUE(fourth.Flash().isEmpty());
}

// A board that stops answering mid-upload: its row says so, and the run's
// time limit ends it rather than leaving it running for ever.
TEST_F(GangLive, SilentBoardSaysSoAndHitsTheTimeout) {
    TGangOptions o = Options();
    o.timeoutSeconds = 12;
    o.quietMs = 2000;
    TGangView view(o);
    LoaderProcess &silent = Loader(QStringLiteral("loader1"), {QStringLiteral("--silent-at"), QStringLiteral("block:3")});
    const QString link = Link(QStringLiteral("loader1"));
    ASSERT_TRUE(PumpUntil([&] { return view.Run(link) && view.Run(link)->IsRunning(); }, kRowMs));
    ASSERT_TRUE(PumpUntil([&] { return view.StateText(link).startsWith(QStringLiteral("no answer for ")); }, kRunMs))
        << view.StateText(link).toStdString() << silent.Log().toStdString();
    EXPECT_TRUE(view.Run(link)->IsRunning());
    ASSERT_TRUE(PumpUntil([&] { return !view.Run(link)->IsRunning(); }, kRunMs));
    const TGangRun &run = *view.Run(link);
    EXPECT_EQ(run.State(), TGangRun::Failed);
    EXPECT_EQ(run.Status(), 10);
    EXPECT_EQ(run.Ending(), QStringLiteral("--timeout ran out"));
    // The loader counts from 0: it answered three blocks and kept silent on the
    // fourth, where the row's gauge stays.
    EXPECT_EQ(run.Block(), 4);
    EXPECT_GT(run.Percent(), 0);
    EXPECT_TRUE(silent.Log().contains(QStringLiteral("block 0002: sum"))) << silent.Log().toStdString();
    EXPECT_FALSE(silent.Log().contains(QStringLiteral("block 0003:")));
    QFile journal(view.JournalPath());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_TRUE(journal.readAll().contains(",--timeout ran out,10,"));
}

// The program itself, as a line PC starts it: SIGTERM closes the view without
// asking, cancels the run as Cancel does and waits for it.
TEST_F(GangLive, SignalToTheProgramCancelsTheRunAndLeavesNoChild) {
    // Plugged in once the view is up: a board there before would wait for Start all.
    LoaderProcess &slow = Loader(QStringLiteral("later1"), {QStringLiteral("--baud"), QStringLiteral("9600")});
    QProcess gang;
    StartGang(gang);
    const QString journalPath = job_.filePath(QStringLiteral("simple-upload-journal.csv"));
    QList<qint64> children;
    ASSERT_NO_FATAL_FAILURE(PlugOnceTheViewIsUp(gang, slow, &children));
    ASSERT_TRUE(Alive(children.first()));

    ::kill(pid_t(gang.processId()), SIGTERM);
    ASSERT_TRUE(gang.waitForFinished(30000));
    EXPECT_EQ(gang.exitCode(), 143) << gang.readAllStandardError().constData();
    EXPECT_FALSE(Alive(children.first()));
    EXPECT_TRUE(slow.WaitForLog(QStringLiteral("host closed the line"), 5000)) << slow.Log().toStdString();
    QFile journal(journalPath);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_TRUE(journal.readAll().contains("," + Link(QStringLiteral("loader1")).toUtf8() +
                                           ",,,board.bin,"));
}

// A view that dies mid-run leaves exactly one record of that run, saying what
// it is: the run it leaves behind cancels and records its own ending; a PC
// that stops (view and run at once) leaves the run's beginning, which the
// next view on that journal records as never ended. Its board then shows
// that, and is not waiting to be flashed again.
struct TDeath {
    const char *name;
    bool runDiesToo;  // the whole PC stops: nothing of the run's own ending gets out
    int status;
    const char *shown;
};

class GangDeath : public GangLive, public ::testing::WithParamInterface<TDeath> {};

TEST_P(GangDeath, LeavesOneRecordOfTheRunThatSaysWhatItIs) {
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const auto unset = qScopeGuard([] { qunsetenv("XDG_STATE_HOME"); });
    // Blocks at the line's rate, then a long flash write: killed after its
    // first block, the run is mid-way whatever the machine's pace.
    LoaderProcess &slow = Loader(QStringLiteral("later1"), {QStringLiteral("--baud"), QStringLiteral("115200"),
                                                            QStringLiteral("--flash-delay"), QStringLiteral("20000")});
    QProcess gang;
    StartGang(gang, {QStringLiteral("--serial"), QStringLiteral("0x4000:u32le")});
    const QString journalPath = job_.filePath(QStringLiteral("simple-upload-journal.csv"));
    QList<qint64> children;
    ASSERT_NO_FATAL_FAILURE(PlugOnceTheViewIsUp(gang, slow, &children));
    if (GetParam().runDiesToo) {
        // Held still first, so that neither hears of the other's end.
        ::kill(pid_t(children.first()), SIGSTOP);
        ::kill(pid_t(gang.processId()), SIGSTOP);
        ::kill(pid_t(children.first()), SIGKILL);
    }
    ::kill(pid_t(gang.processId()), SIGKILL);
    ASSERT_TRUE(gang.waitForFinished(30000));
    ASSERT_TRUE(PumpUntil([&] { return !Alive(children.first()); }, kRunMs));
    const auto linesOfTheBoard = [&] {
        QFile journal(journalPath);
        QList<QByteArray> lines;
        if (journal.open(QIODevice::ReadOnly))
            for (const QByteArray &line : journal.readAll().split('\n'))
                if (line.contains("," + Link(QStringLiteral("loader1")).toUtf8() + ","))
                    lines << line;
        return lines;
    };
    EXPECT_EQ(linesOfTheBoard().size(), GetParam().runDiesToo ? 0 : 1);

    // The view started again: the board still there shows its run's end.
    TGangOptions o = Options();
    o.autoStart = true;
    TGangView again(o);
    EXPECT_EQ(again.StateText(Link(QStringLiteral("loader1"))), QString::fromLatin1(GetParam().shown));
    EXPECT_EQ(again.RunningCount(), 0);
    const QList<QByteArray> lines = linesOfTheBoard();
    ASSERT_EQ(lines.size(), 1);
    const QList<TJournalEntry> runs = ReadJournal(JournalHeader() + lines.first() + '\n');
    ASSERT_EQ(runs.size(), 1) << lines.first().constData();
    EXPECT_EQ(runs[0].status, GetParam().status) << lines.first().constData();
    EXPECT_EQ(runs[0].serial, QStringLiteral("1"));
    EXPECT_FALSE(runs[0].board.isEmpty());
    EXPECT_FALSE(runs[0].runId.isEmpty());
    EXPECT_EQ(runs[0].sha256, QString::fromLatin1(QCryptographicHash::hash(image_, QCryptographicHash::Sha256).toHex()));
    again.CloseWithoutAsking();
    TGangView third(o);  // recorded once: a third start adds nothing
    EXPECT_EQ(linesOfTheBoard().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Views, GangDeath,
    ::testing::Values(TDeath{"ViewKilled", false, 143, "No. 1: cancelled"},
                      TDeath{"PowerCut", true, 16, "No. 1: failed: never ended, may be half flashed"}),
    [](const ::testing::TestParamInfo<TDeath> &info) { return std::string(info.param.name); });

// A journal that could hold the view (a FIFO, a device) or record nothing is
// refused before the window opens, in one line.
TEST(Gang, JournalThatIsNoRegularFileIsRefusedAtStart) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("runs.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const auto &[journal, why] : {std::pair{fifo, QStringLiteral("not a regular file")},
                                       std::pair{QStringLiteral("/dev/null"), QStringLiteral("not a regular file")},
                                       std::pair{dir.filePath(QStringLiteral("gone/runs.csv")), QStringLiteral("No such file")}}) {
        QProcess gang;
        QProcessEnvironment env = Headless();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        gang.setProcessEnvironment(env);
        gang.start(QStringLiteral(UPLOAD_PATH), {QStringLiteral("--gang"), QStringLiteral("--journal"), journal, dir.path()});
        ASSERT_TRUE(gang.waitForFinished(30000)) << journal.toStdString();
        EXPECT_EQ(gang.exitCode(), 2) << journal.toStdString();
        const QString err = QString::fromLocal8Bit(gang.readAllStandardError());
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("upload: --journal ") + journal)) << err.toStdString();
        EXPECT_TRUE(err.contains(why)) << err.toStdString();
    }
}

// Started from the menu there is no terminal: with a display, the reason a
// start is refused is shown in a window too (the line and status 2 stay).
TEST(Gang, RefusalAtStartIsShownWithADisplay) {
    const QString display = QStringLiteral(":%1").arg(90 + ::getpid() % 100);
    QProcess server;
    server.start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(5000))
        GTEST_SKIP() << "needs Xvfb";
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(socket); }, 10000)) << server.readAllStandardError().constData();
    QTemporaryDir dir;
    QProcess gang;
    QProcessEnvironment env = Headless();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    gang.setProcessEnvironment(env);
    gang.start(QStringLiteral(UPLOAD_PATH), {QStringLiteral("--gang"), QStringLiteral("--journal"),
                                            dir.filePath(QStringLiteral("gone/runs.csv")), dir.path()});
    const auto windows = [&] {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display, QStringLiteral("-root"),
                                                QStringLiteral("-tree")});
        info.waitForFinished(5000);
        return QString::fromLocal8Bit(info.readAllStandardOutput());
    };
    const bool shown = PumpUntil([&] { return windows().contains(QStringLiteral("\"Simple upload\"")); }, 15000);
    const QString err = QString::fromLocal8Bit(gang.readAllStandardError());
    gang.kill();
    gang.waitForFinished(5000);
    server.terminate();
    server.waitForFinished(5000);
    EXPECT_TRUE(shown) << windows().toStdString();
    EXPECT_TRUE(err.startsWith(QStringLiteral("upload: --journal "))) << err.toStdString();
}

TEST(Gang, RefusedWithoutADisplay) {
    QProcess gang;
    gang.setProcessEnvironment(Headless());
    gang.start(QStringLiteral(UPLOAD_PATH), {QStringLiteral("--gang")});
    ASSERT_TRUE(gang.waitForFinished(30000));
    EXPECT_EQ(gang.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(gang.readAllStandardError());
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith(QStringLiteral("upload: no display"))) << err.toStdString();
}

}  // namespace

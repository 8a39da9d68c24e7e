// A run on record from before its port opens: its beginning held while its
// run lives, recorded once when its program or PC died, and CSV lines that a
// crash left both in the journal and in its spool written once.
#include "RunBeginning.h"
#include "RunJournal.h"
#include "RunSpool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <ostream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TJournalEntry BoardRun(const char *id) {
    TJournalEntry e;
    e.when = QDateTime::currentDateTime();
    e.port = QStringLiteral("/dev/ttyUSB3");
    e.image = QStringLiteral("board.bin");
    e.sha256 = QStringLiteral("3f1c");
    e.serial = QStringLiteral("100042");
    e.sentSha256 = QStringLiteral("5e47");
    e.board = QStringLiteral("0a1b2c3d4e5f");
    e.attempt = 2;
    e.runId = QString::fromLatin1(id);
    return e;
}

class RunBeginnings : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path())); }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }
    QString JournalPath() const { return dir_.filePath(QStringLiteral("journal.csv")); }
    QList<TJournalEntry> Journal() const {
        QFile f(JournalPath());
        return f.open(QIODevice::ReadOnly) ? ReadJournal(f.readAll()) : QList<TJournalEntry>();
    }
    // A run in a process of its own: begins (and ends, and writes its row,
    // when asked), then stays until it is killed, as a PC that stops would.
    pid_t RunThatDies(const TJournalEntry &run, bool ends, bool writesItsRow) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            TRunJournal journal(JournalPath());
            TRunBeginning beginning;
            QString error;
            bool ok = beginning.Begin(journal.BeginningsFolder(), run, &error);
            TJournalEntry ended = run;
            ended.ending = QStringLiteral("cancelled by SIGTERM");
            ended.status = 143;
            if (ok && ends)
                ok = beginning.End(ended, &error);
            if (ok && writesItsRow)
                ok = journal.Append(ended, &error);
            const char byte = ok ? 'y' : 'n';
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');
        ::close(ready[0]);
        return pid;
    }
    static void Kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    QTemporaryDir state_, dir_;
};

struct TDeathCase {
    const char *name;
    bool ends;  // the run wrote its ending before its program died
    int status;
    const char *ending;
};
void PrintTo(const TDeathCase &c, std::ostream *os) { *os << c.name; }

class RunThatDied : public RunBeginnings, public ::testing::WithParamInterface<TDeathCase> {};

TEST_P(RunThatDied, IsRecordedOnceWithWhatItWrote) {
    const TJournalEntry run = BoardRun("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    const pid_t pid = RunThatDies(run, GetParam().ends, false);
    TRunJournal journal(JournalPath());
    QString error;
    EXPECT_EQ(journal.RecordUnended(&error), 0) << "recorded while its run still holds it";
    Kill(pid);
    EXPECT_EQ(journal.RecordUnended(&error), 1) << error.toStdString();
    EXPECT_EQ(journal.RecordUnended(&error), 0) << "recorded twice";
    const QList<TJournalEntry> lines = Journal();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].status, GetParam().status);
    EXPECT_EQ(lines[0].ending, QString::fromLatin1(GetParam().ending));
    // What the run began with is on record whatever its end.
    EXPECT_EQ(lines[0].runId, run.runId);
    EXPECT_EQ(lines[0].serial, run.serial);
    EXPECT_EQ(lines[0].board, run.board);
    EXPECT_EQ(lines[0].attempt, 2);
    EXPECT_EQ(lines[0].sentSha256, run.sentSha256);
    EXPECT_TRUE(QDir(journal.BeginningsFolder()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, RunThatDied,
    ::testing::Values(TDeathCase{"MidRun", false, 16, "never ended: the board may be half flashed"},
                      TDeathCase{"AfterItsEnding", true, 143, "cancelled by SIGTERM"}),
    [](const ::testing::TestParamInfo<TDeathCase> &info) { return std::string(info.param.name); });

// The row went in, the program died before the beginning went: nothing more.
TEST_F(RunBeginnings, RowWrittenBeforeTheCrashIsNotWrittenAgain) {
    Kill(RunThatDies(BoardRun("6f1e0c1a-5b43-4a4e-9d36-0d2b7a6f9e11"), true, true));
    TRunJournal journal(JournalPath());
    QString error;
    EXPECT_EQ(journal.RecordUnended(&error), 0);
    EXPECT_EQ(Journal().size(), 1);
    EXPECT_TRUE(QDir(journal.BeginningsFolder()).isEmpty());
}

// A crash after the spool's lines went into the journal and before they
// were taken out of the spool: each goes in once all the same.
TEST_F(RunBeginnings, SpooledLinesTheJournalHoldsAlreadyGoInOnce) {
    TJournalEntry first = BoardRun("0d8a9c2e-1111-4a4e-9d36-0d2b7a6f9e11");
    TJournalEntry second = BoardRun("0d8a9c2e-2222-4a4e-9d36-0d2b7a6f9e11");
    first.ending = second.ending = QStringLiteral("success download");
    TRunJournal journal(JournalPath());
    TRunSpool spool(journal.SpoolPath());
    QString error;
    for (const TJournalEntry &run : {first, second}) {
        const QJsonObject record{{QStringLiteral("line"), QString::fromUtf8(JournalCsvLine(run))}};
        ASSERT_TRUE(spool.Append(QJsonDocument(record).toJson(QJsonDocument::Compact), &error)) << error.toStdString();
    }
    {
        QFile f(JournalPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(JournalHeader() + JournalCsvLine(first));
    }
    TJournalEntry third = BoardRun("0d8a9c2e-3333-4a4e-9d36-0d2b7a6f9e11");
    ASSERT_TRUE(journal.Append(third, &error)) << error.toStdString();
    QStringList ids;
    for (const TJournalEntry &run : Journal())
        ids << run.runId;
    EXPECT_EQ(ids, (QStringList{first.runId, second.runId, third.runId}));
    EXPECT_EQ(spool.Count(), 0);
}

}  // namespace

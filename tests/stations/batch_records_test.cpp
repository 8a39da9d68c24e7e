// What `upload --batch` records, end to end with the shipped program: a
// journal line it cannot write waits for the next run; the line's database
// never holds a run past its time, a cancel or a signal, and the row that
// could not be sent arrives later, once; a number taken for a board that was
// never flashed is on record as such.
#include "Approvals.h"
#include "DatabaseServer.h"
#include "LoaderProcess.h"
#include "LoopbackServer.h"
#include "ProductionLineDatabase.h"
#include "RunJournal.h"
#include "RunSpool.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <csignal>
#include <ostream>

#include <unistd.h>

namespace {

constexpr int kOffset = 0x2000;  // erased flash in the test image

QStringList Batch(const QString &pty, const QStringList &more) {
    return QStringList{QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QStringLiteral("1"), QStringLiteral("--port"),
                       QStringLiteral("COM1=") + pty} +
           more;
}

QByteArray ReadFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A device path nothing can open, for a run that must end before its port.
QString NoDevice(const LoaderProcess &loader) { return loader.Folder() + QStringLiteral("/no-such-device"); }

// The runs' spool lives in a state folder of the test's own.
std::function<void(QProcess &)> StateIn(const QString &state) {
    return [state](QProcess &p) {
        QProcessEnvironment env = p.processEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        p.setProcessEnvironment(env);
    };
}

// The journal's folder goes away while the board is being flashed (a folder
// remounted elsewhere, say): the run ends as the upload did and says where
// its line waits; the next run writes it, before its own, once.
TEST(BatchJournal, LineThatCannotBeWrittenArrivesWithTheNextRun) {
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("800")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    QTemporaryDir state;
    QDir folder(loader.Folder());
    ASSERT_TRUE(folder.mkdir(QStringLiteral("line")));
    const QStringList args = Batch(loader.PtyPath(), {QStringLiteral("--journal"), folder.filePath(QStringLiteral("line/runs.csv")),
                                                      QStringLiteral("--serial"), QStringLiteral("0x2000:u32le")});
    {
        Upload first(loader.Folder(), args, StateIn(state.path()));
        ASSERT_TRUE(loader.WaitForLog(QStringLiteral("host opened the line"), 30000)) << loader.Log().toStdString();
        ASSERT_TRUE(folder.rename(QStringLiteral("line"), QStringLiteral("away")));
        QFile blocker(folder.filePath(QStringLiteral("line")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        ASSERT_TRUE(first.Finish()) << Context(first, loader);
        EXPECT_EQ(first.ExitCode(), 0) << Context(first, loader);
        EXPECT_TRUE(first.Err().contains(QStringLiteral("the line waits in %1/simple-upload/journal-").arg(state.path())))
            << Context(first, loader);
    }
    ASSERT_TRUE(folder.remove(QStringLiteral("line")));
    ASSERT_TRUE(folder.rename(QStringLiteral("away"), QStringLiteral("line")));
    Upload second(loader.Folder(), args, StateIn(state.path()));
    ASSERT_TRUE(second.Finish()) << Context(second, loader);
    EXPECT_EQ(second.ExitCode(), 0) << Context(second, loader);
    const QList<TJournalEntry> lines = ReadJournal(ReadFile(folder.filePath(QStringLiteral("line/runs.csv"))));
    ASSERT_EQ(lines.size(), 2) << ReadFile(folder.filePath(QStringLiteral("line/runs.csv"))).constData();
    EXPECT_EQ(lines[0].serial, QStringLiteral("1"));
    EXPECT_EQ(lines[1].serial, QStringLiteral("2"));
    for (const TJournalEntry &line : lines)
        EXPECT_EQ(line.ending, QStringLiteral("success download"));
}

// A number taken for a board that then never got a block of its image: the
// line names the number and says the board was not flashed.
TEST(BatchJournal, NumberTakenForABoardNeverFlashedIsOnRecord) {
    QTemporaryDir job;
    QFile config(job.filePath(QStringLiteral("simple.dat"))), image(job.filePath(QStringLiteral("board.bin")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly) && image.open(QIODevice::WriteOnly));
    config.write("board.bin\r\n");
    image.write(TestFirmware());
    config.close();
    image.close();
    const QString journal = job.filePath(QStringLiteral("runs.csv"));
    Upload run(job.path(), Batch(QStringLiteral("/dev/null"), {QStringLiteral("--journal"), journal, QStringLiteral("--serial"),
                                                              QStringLiteral("0x2000:u32le"), QStringLiteral("--serial-first"),
                                                              QStringLiteral("70")}));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.ExitCode(), 4) << run.Err().toStdString();
    const QList<TJournalEntry> lines = ReadJournal(ReadFile(journal));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].serial, QStringLiteral("70"));
    EXPECT_EQ(lines[0].ending, QStringLiteral("not flashed: ERROR : COM Port"));
    EXPECT_EQ(lines[0].status, 4);
}

// A database server that takes the connection and never answers does not hold
// the run: it gives up on the server within the bound it names, takes no
// number, never opens the port, and the row waits. Without that bound the run
// waits on the server for ever, which the finish below cannot outlast; the
// wall clock is not asserted, as a loaded machine spends seconds starting the
// program.
TEST(BatchDatabase, ServerThatNeverAnswersHoldsNoRun) {
    const LoopbackServer silent;
    ASSERT_TRUE(silent.Listening());
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    QTemporaryDir state;
    const QString uri = silent.DatabaseUri();
    Upload run(loader.Folder(), Batch(loader.PtyPath(), {QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("--journal"),
                                                        uri, QStringLiteral("--serial"), QStringLiteral("0x2000:u32le")}),
               StateIn(state.path()));
    ASSERT_TRUE(run.Finish(20000)) << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), 10) << Context(run, loader);
    EXPECT_TRUE(run.Err().contains(QStringLiteral("cannot connect: no answer within "))) << Context(run, loader);
    EXPECT_TRUE(run.Err().contains(QStringLiteral("the run's row waits in %1/simple-upload/spool-").arg(state.path())))
        << Context(run, loader);
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("host opened the line"))) << Context(run, loader);
}

// A server that takes the connection and never answers, and no --timeout:
// the run's signal ends the wait on it. The run ends within the half second
// it gives its row once cancelled, its row safe in the spool; a wait the
// signal did not end would take the station's five seconds and more.
TEST(BatchDatabase, SignalEndsTheWaitOnAServerThatNeverAnswers) {
    LoopbackServer silent;
    ASSERT_TRUE(silent.Listening());
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    QTemporaryDir state;
    const QString uri = silent.DatabaseUri();
    Upload run(loader.Folder(), Batch(loader.PtyPath(), {QStringLiteral("--journal"), uri}), StateIn(state.path()));
    // The signal comes once the run waits on the server: its connection is in.
    ASSERT_TRUE(silent.TakeOne(60000)) << "the run never connected";
    ::kill(run.Pid(), SIGTERM);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_TRUE(run.Finish(20000)) << Context(run, loader);
    const qint64 took = sinceSignal.elapsed();
    EXPECT_EQ(run.ExitCode(), 143) << Context(run, loader);
    EXPECT_LT(took, 4000) << Context(run, loader);
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("host opened the line"))) << Context(run, loader);
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString spool = TRunSpool::PathForDatabase(uri);
    qunsetenv("XDG_STATE_HOME");
    EXPECT_TRUE(spool.startsWith(state.path() + QStringLiteral("/simple-upload/spool-"))) << spool.toStdString();
    const QList<QByteArray> rows = TRunSpool(spool).Records();
    ASSERT_EQ(rows.size(), 1) << Context(run, loader);
    EXPECT_EQ(QJsonDocument::fromJson(rows[0]).object().value(QLatin1String("status")).toString(), QStringLiteral("143"))
        << rows[0].constData();
}

// Another connection holds a table of the line's database locked for longer
// than the run may take.
struct LockCase {
    const char *name;
    const char *table;
    bool serial;        // the run takes a number (from the ranges)
    int signal;         // sent once the run waits on the lock, rather than --timeout; 0: none
    int exitCode;
    bool portOpened;
    bool remembered = false;  // the station saw the image approved before: without an answer it would run it
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class LockedTable : public ::testing::TestWithParam<LockCase> {
protected:
    void SetUp() override {
        if (!DatabaseServer::Available())
            GTEST_SKIP() << "needs the throwaway PostgreSQL (with_throwaway_postgres.sh)";
        uri_ = DatabaseServer::FreshDatabase(QString::fromLatin1(GetParam().name).toLower());
        QString error;
        ASSERT_TRUE(DatabaseServer::OpenTables(uri_, &error)) << error.toStdString();
        // The line flashes only an approved image: its supervisor approved this one.
        const QByteArray image = TestFirmware();
        TApprovalRow approved;
        ASSERT_TRUE(ApproveImage(uri_, QStringLiteral("firmware.bin"), image.size(),
                                 QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()),
                                 QString(), &approved, &error))
            << error.toStdString();
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
    }
    void TearDown() override {
        Unlock();
        qunsetenv("XDG_STATE_HOME");
    }
    void Lock(const char *table) {
        locker_ = PQconnectdb(uri_.toUtf8().constData());
        ASSERT_EQ(PQstatus(locker_), CONNECTION_OK) << PQerrorMessage(locker_);
        PQsetNoticeProcessor(locker_, [](void *, const char *) {}, nullptr);
        PGresult *r = PQexec(locker_, QStringLiteral("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE")
                                          .arg(QLatin1String(table))
                                          .toUtf8()
                                          .constData());
        ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(locker_);
        PQclear(r);
    }
    void Unlock() {
        PQfinish(locker_);  // the lock goes with its connection
        locker_ = nullptr;
    }
    int Rows() { return DatabaseServer::Value(uri_, QStringLiteral("SELECT count(*) FROM simple_upload_runs")).toInt(); }
    // Until the server has a statement waiting for the lock: the run's.
    bool WaitForTheLockWait() {
        QElapsedTimer waited;
        waited.start();
        while (DatabaseServer::Value(uri_, QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT granted")) == "0") {
            if (waited.elapsed() > 60000)
                return false;
            QThread::msleep(20);
        }
        return true;
    }
    // The station asks once while the database answers, and so remembers the image as approved.
    void RememberTheImageApproved() {
        TProductionLineDatabase database(uri_);
        DatabaseServer::Unhurried(database);
        const QByteArray image = TestFirmware();
        const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        ASSERT_EQ(CheckApproval(database, uri_, sha256).verdict, TApprovalCheck::Approved);
        QFile memory(ApprovalMemoryPath(uri_));
        ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
        ASSERT_EQ(memory.readAll().trimmed(), sha256.toLatin1());
    }

    QString uri_;
    QTemporaryDir state_;
    PGconn *locker_ = nullptr;
};

TEST_P(LockedTable, HoldsNoRunAndTheRowArrivesLaterOnce) {
    constexpr int kTimeout = 3;
    const LockCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    if (c.remembered)
        RememberTheImageApproved();
    Lock(c.table);
    QStringList more{QStringLiteral("--timeout"), QString::number(kTimeout), QStringLiteral("--journal"), uri_,
                     QStringLiteral("--station"), QString::fromLatin1(c.name)};
    if (c.serial)
        more << QStringLiteral("--serial") << QStringLiteral("0x2000:u32le");
    // A run that must end before its port gets one that cannot be opened: a
    // try, however brief, ends it with "ERROR : COM Port" (4).
    Upload run(loader.Folder(), Batch(c.portOpened ? loader.PtyPath() : NoDevice(loader), more), StateIn(state_.path()));
    QElapsedTimer sinceSignal;
    if (c.signal) {
        ASSERT_TRUE(WaitForTheLockWait()) << Context(run, loader);
        ::kill(run.Pid(), c.signal);
        sinceSignal.start();
    }
    // The lock outlasts this wait: only the run's --timeout or the signal can
    // end the run within it.
    ASSERT_TRUE(run.Finish(30000)) << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), c.exitCode) << Context(run, loader);
    if (c.signal) {
        EXPECT_LT(sinceSignal.elapsed(), 2000) << Context(run, loader);
    }
    EXPECT_EQ(loader.Log().contains(QStringLiteral("host opened the line")), c.portOpened) << Context(run, loader);
    EXPECT_FALSE(run.Err().contains(QStringLiteral("last saw approved"))) << Context(run, loader);
    const bool waits = run.Err().contains(QStringLiteral("the run's row waits in ") + OpenRunRecord(uri_)->SpoolPath());
    Unlock();

    // Whichever comes next sends what waits: the run's row is in once.
    const auto next = OpenRunRecord(uri_);
    QString error;
    EXPECT_EQ(next->Waiting(), waits ? 1 : 0);
    ASSERT_TRUE(next->SendNow(&error)) << error.toStdString();
    ASSERT_TRUE(next->SendNow(&error)) << error.toStdString();
    EXPECT_EQ(next->Waiting(), 0);
    const QList<QStringList> rows =
        DatabaseServer::Query(uri_, QStringLiteral("SELECT status, serial IS NULL, station FROM simple_upload_runs"));
    ASSERT_EQ(rows.size(), 1) << Context(run, loader);
    EXPECT_EQ(rows[0], (QStringList{QString::number(c.exitCode), QStringLiteral("t"), QString::fromLatin1(c.name)}));
    // No number was taken for the board that was never flashed.
    if (c.serial) {
        EXPECT_EQ(DatabaseServer::Value(uri_, QStringLiteral("SELECT count(*) FROM simple_upload_ranges")), QStringLiteral("0"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LockedTable,
    ::testing::Values(
        // Flashed at once; the row cannot go in: the run ends on time, 0.
        LockCase{"RunsTableTimeout", "simple_upload_runs", false, 0, 0, true},
        // No number can be taken: the run ends on time before its port.
        LockCase{"RangesTableTimeout", "simple_upload_ranges", true, 0, 10, false},
        LockCase{"RangesTableSignal", "simple_upload_ranges", true, SIGTERM, 143, false},
        // The image cannot be checked: a cancel meanwhile is the run's ending
        // before the port, not a run of the image the station remembers.
        LockCase{"ApprovalsTableTimeout", "simple_upload_approvals", false, 0, 10, false, true},
        LockCase{"ApprovalsTableSignal", "simple_upload_approvals", false, SIGTERM, 143, false, true},
        LockCase{"ApprovalsTableInterrupt", "simple_upload_approvals", false, SIGINT, 130, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Two cancels before the port opens: the time limit runs out while the run
// waits for a number, then a signal comes. The run is held (SIGSTOP) across
// the limit's end and the signal's arrival, so that both wait for it when it
// goes on: the first of them still decides, 10 and not 143.
class TwoCancels : public LockedTable {};

TEST_P(TwoCancels, TheFirstDecidesTheEnding) {
    constexpr int kTimeout = 2;
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    Lock("simple_upload_ranges");
    Upload run(loader.Folder(),
               Batch(NoDevice(loader), {QStringLiteral("--timeout"), QString::number(kTimeout), QStringLiteral("--journal"),
                                        uri_, QStringLiteral("--serial"), QStringLiteral("0x2000:u32le")}),
               StateIn(state_.path()));
    // The limit runs from before the run asks for its number: held this long
    // after the ask is seen, the run's limit is over.
    ASSERT_TRUE(WaitForTheLockWait()) << Context(run, loader);
    ASSERT_EQ(::kill(run.Pid(), SIGSTOP), 0);
    QThread::msleep(kTimeout * 1000 + 500);
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(run.Pid(), SIGCONT), 0);
    ASSERT_TRUE(run.Finish(30000)) << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), 10) << Context(run, loader);
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("host opened the line"))) << Context(run, loader);
    Unlock();
    EXPECT_EQ(DatabaseServer::Value(uri_, QStringLiteral("SELECT count(*) FROM simple_upload_ranges")), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(Limit, TwoCancels,
                         ::testing::Values(LockCase{"LimitThenSignal", "simple_upload_ranges", true, 0, 10, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

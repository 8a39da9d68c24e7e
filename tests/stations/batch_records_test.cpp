// What `upload --batch` records, end to end with the shipped program: a
// journal line it cannot write waits for the next run; the line's database
// never holds a run past its time, a cancel or a signal, and the row that
// could not be sent arrives later, once; a number taken for a board that was
// never flashed is on record as such.
#include "Approvals.h"
#include "DatabaseServer.h"
#include "LoaderProcess.h"
#include "ProductionLineDatabase.h"
#include "RunJournal.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <csignal>
#include <ostream>

#include <netinet/in.h>
#include <sys/socket.h>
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
    // Listens; what connects is taken by the system and never read.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    QTemporaryDir state;
    const QString uri = QStringLiteral("postgresql://line@127.0.0.1:%1/flash").arg(ntohs(address.sin_port));
    Upload run(loader.Folder(), Batch(loader.PtyPath(), {QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("--journal"),
                                                        uri, QStringLiteral("--serial"), QStringLiteral("0x2000:u32le")}),
               StateIn(state.path()));
    ASSERT_TRUE(run.Finish(20000)) << Context(run, loader);
    EXPECT_EQ(run.ExitCode(), 10) << Context(run, loader);
    EXPECT_TRUE(run.Err().contains(QStringLiteral("cannot connect: no answer within "))) << Context(run, loader);
    EXPECT_TRUE(run.Err().contains(QStringLiteral("the run's row waits in %1/simple-upload/spool-").arg(state.path())))
        << Context(run, loader);
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("host opened the line"))) << Context(run, loader);
    ::close(silent);
}

// Another connection holds a table of the line's database locked for longer
// than the run may take.
struct LockCase {
    const char *name;
    const char *table;
    bool serial;        // the run takes a number (from the ranges)
    bool signal;        // SIGTERM a second in, rather than --timeout
    int exitCode;
    bool portOpened;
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

    QString uri_;
    QTemporaryDir state_;
    PGconn *locker_ = nullptr;
};

TEST_P(LockedTable, HoldsNoRunAndTheRowArrivesLaterOnce) {
    constexpr int kTimeout = 3;
    const LockCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(), {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    Lock(c.table);
    QStringList more{QStringLiteral("--timeout"), QString::number(kTimeout), QStringLiteral("--journal"), uri_,
                     QStringLiteral("--station"), QString::fromLatin1(c.name)};
    if (c.serial)
        more << QStringLiteral("--serial") << QStringLiteral("0x2000:u32le");
    Upload run(loader.Folder(), Batch(loader.PtyPath(), more), StateIn(state_.path()));
    QElapsedTimer sinceSignal;
    if (c.signal) {
        ASSERT_TRUE(run.Process().waitForStarted());
        QThread::msleep(1000);
        ::kill(run.Pid(), SIGTERM);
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
        LockCase{"RunsTableTimeout", "simple_upload_runs", false, false, 0, true},
        // No number can be taken: the run ends on time before its port.
        LockCase{"RangesTableTimeout", "simple_upload_ranges", true, false, 10, false},
        LockCase{"RangesTableSignal", "simple_upload_ranges", true, true, 143, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

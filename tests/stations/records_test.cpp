// The line's record without a server: the database URI as it is shown and
// keyed, the spool rows wait in, and the tables' description in docs/.
#include "Approvals.h"
#include "LoopbackServer.h"
#include "ProductionLineDatabase.h"
#include "RawNames.h"
#include "RunJournal.h"
#include "RunSpool.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct UriCase {
    const char *name;
    const char *uri;
    const char *shown;     // as logged and handed on
    const char *password;  // as libpq reads it
};

void PrintTo(const UriCase &c, std::ostream *os) { *os << c.name; }

class DatabaseUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(DatabaseUri, ShownWithoutItsPassword) {
    const UriCase &c = GetParam();
    const QString uri = QString::fromUtf8(c.uri);
    EXPECT_TRUE(IsDatabaseUri(uri));
    QString error;
    EXPECT_TRUE(CheckDatabaseUri(uri, &error)) << error.toStdString();
    EXPECT_EQ(UriWithoutPassword(uri), QString::fromUtf8(c.shown));
    EXPECT_EQ(PasswordInUri(uri), QString::fromUtf8(c.password));
    EXPECT_EQ(DatabaseKey(uri), DatabaseKey(UriWithoutPassword(uri)));
}

INSTANTIATE_TEST_SUITE_P(
    Line, DatabaseUri,
    ::testing::Values(
        UriCase{"UserAndPassword", "postgresql://line:s3cret@db.plant:5432/flash", "postgresql://line@db.plant:5432/flash",
                "s3cret"},
        UriCase{"NoPassword", "postgresql://line@db.plant/flash", "postgresql://line@db.plant/flash", ""},
        UriCase{"ShortScheme", "postgres://line:s3cret@db.plant/flash", "postgres://line@db.plant/flash", "s3cret"},
        UriCase{"EncodedAtInThePassword", "postgresql://line:p%40ss@db.plant/flash", "postgresql://line@db.plant/flash",
                "p@ss"},
        UriCase{"HostList", "postgresql://line:s3cret@db1:5432,db2:5433/flash", "postgresql://line@db1:5432,db2:5433/flash",
                "s3cret"},
        UriCase{"PasswordAsParameter", "postgresql://line@db.plant/flash?sslmode=require&password=s3cret",
                "postgresql://line@db.plant/flash?sslmode=require", "s3cret"},
        UriCase{"OnlyParameters", "postgresql:///flash?host=/run/postgresql&password=s3cret",
                "postgresql:///flash?host=/run/postgresql", "s3cret"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DatabaseUri, FilesAndBrokenUrisAreTold) {
    for (const char *file : {"runs.csv", "/var/lib/line/postgresql.csv", "postgresql:/runs.csv"})
        EXPECT_FALSE(IsDatabaseUri(QString::fromUtf8(file))) << file;
    QString error;
    EXPECT_FALSE(CheckDatabaseUri(QStringLiteral("postgresql://line@db.plant/flash?colour=red"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("colour"))) << error.toStdString();
}

// One spool per database, however its URI is spelt.
TEST(DatabaseUri, OneKeyPerDatabase) {
    const QString key = DatabaseKey(QStringLiteral("postgresql://line@db.plant:5432/flash"));
    EXPECT_EQ(DatabaseKey(QStringLiteral("postgres://line:s3cret@db.plant:5432/flash?sslmode=require")), key);
    EXPECT_EQ(DatabaseKey(QStringLiteral("postgresql://db.plant:5432/flash?user=line")), key);
    EXPECT_NE(DatabaseKey(QStringLiteral("postgresql://line@db.plant:5432/flash2")), key);
    EXPECT_NE(DatabaseKey(QStringLiteral("postgresql://line@db.plant:5433/flash")), key);
}

// ------------------------------------------------------------------ the spool

class Spool : public ::testing::Test {
protected:
    QByteArray Text(const QString &path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
    TRunSpool spool_{dir_.filePath(QStringLiteral("state/spool-1.jsonl"))};
    QString error_;
};

TEST_F(Spool, RecordsGoInOrderAndOnce) {
    for (const char *r : {"a", "b", "c"})
        ASSERT_TRUE(spool_.Append(r, &error_)) << error_.toStdString();
    EXPECT_EQ(spool_.Records(), (QList<QByteArray>{"a", "b", "c"}));
    QList<QByteArray> got;
    int sent = 0;
    ASSERT_TRUE(spool_.Send([&](const QByteArray &r, QString *, bool *) { return got << r, true; }, &error_, &sent));
    EXPECT_EQ(got, (QList<QByteArray>{"a", "b", "c"}));
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(spool_.Count(), 0);
    ASSERT_TRUE(spool_.Send([&](const QByteArray &r, QString *, bool *) { return got << r, true; }, &error_, &sent));
    EXPECT_EQ(got.size(), 3);
    EXPECT_EQ(sent, 0);
}

// The database went away after the first: the rest wait, in order, with the reason.
TEST_F(Spool, SendingStopsAtTheFirstThatCannotGo) {
    for (const char *r : {"a", "b", "c"})
        ASSERT_TRUE(spool_.Append(r, &error_));
    const auto downAtB = [](const QByteArray &r, QString *why, bool *) {
        *why = QStringLiteral("cannot connect");
        return r != "b";
    };
    EXPECT_FALSE(spool_.Send(downAtB, &error_));
    EXPECT_EQ(error_, QStringLiteral("cannot connect"));
    EXPECT_EQ(spool_.Records(), (QList<QByteArray>{"b", "c"}));
    QList<QByteArray> got;
    ASSERT_TRUE(spool_.Send([&](const QByteArray &r, QString *, bool *) { return got << r, true; }, &error_));
    EXPECT_EQ(got, (QList<QByteArray>{"b", "c"}));
}

// Another run of the user spools while this one sends: its row stays.
TEST_F(Spool, RecordAddedWhileSendingStays) {
    ASSERT_TRUE(spool_.Append("a", &error_));
    ASSERT_TRUE(spool_.Send(
        [&](const QByteArray &, QString *, bool *) {
            TRunSpool other(spool_.Path());
            QString e;
            return other.Append("late", &e);
        },
        &error_));
    EXPECT_EQ(spool_.Records(), QList<QByteArray>{"late"});
}

// A row the database refuses for good is kept for a person, and blocks nothing.
TEST_F(Spool, RefusedRecordIsKeptBesideAndTheNextGo) {
    for (const char *r : {"a", "b", "c"})
        ASSERT_TRUE(spool_.Append(r, &error_));
    QList<QByteArray> got;
    ASSERT_TRUE(spool_.Send(
        [&](const QByteArray &r, QString *, bool *refused) {
            *refused = r == "b";
            return *refused ? false : (got << r, true);
        },
        &error_));
    EXPECT_EQ(got, (QList<QByteArray>{"a", "c"}));
    EXPECT_EQ(spool_.Count(), 0);
    EXPECT_EQ(Text(spool_.Path() + QStringLiteral(".rejected")), "b\n");
}

// A crash mid-append leaves a torn line: the next record is not glued onto it.
TEST_F(Spool, TornLineIsClosedNotGluedToTheNext) {
    ASSERT_TRUE(spool_.Append("a", &error_));
    QFile f(spool_.Path());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("{\"run_id\":\"to");
    f.close();
    EXPECT_EQ(spool_.Records(), QList<QByteArray>{"a"});
    ASSERT_TRUE(spool_.Append("b", &error_));
    EXPECT_EQ(spool_.Records(), (QList<QByteArray>{"a", "{\"run_id\":\"to", "b"}));
}

TEST_F(Spool, TwoProcessesAppendingNeverMix) {
    constexpr int kEach = 300;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const QByteArray who = child == 0 ? "child-" : "parent-";
    bool ok = true;
    for (int i = 0; i < kEach; ++i) {
        TRunSpool spool(spool_.Path());
        QString e;
        ok = spool.Append(who + QByteArray::number(i) + QByteArray(200, 'x'), &e) && ok;
    }
    if (child == 0)
        ::_exit(ok ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(ok && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QList<QByteArray> records = spool_.Records();
    ASSERT_EQ(records.size(), 2 * kEach);
    int next[2] = {0, 0};
    for (const QByteArray &r : records) {
        const int side = r.startsWith("child-") ? 0 : 1;
        ASSERT_EQ(r, (side ? "parent-" : "child-") + QByteArray::number(next[side]++) + QByteArray(200, 'x'));
    }
}

TEST(SpoolPath, InTheUsersStateFolderOnePerDatabase) {
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString path = TRunSpool::PathForDatabase(QStringLiteral("postgresql://line:s3cret@db.plant/flash"));
    EXPECT_TRUE(path.startsWith(state.path() + QStringLiteral("/simple-upload/spool-"))) << path.toStdString();
    EXPECT_FALSE(path.contains(QStringLiteral("s3cret")));
    EXPECT_EQ(TRunSpool::PathForDatabase(QStringLiteral("postgres://line@db.plant/flash")), path);
    EXPECT_NE(TRunSpool::PathForDatabase(QStringLiteral("postgresql://line@db.plant/other")), path);
    qputenv("XDG_STATE_HOME", "relative/is/ignored");
    EXPECT_TRUE(TRunSpool::PathForDatabase(QStringLiteral("postgresql://line@db.plant/flash"))
                    .startsWith(QDir::homePath() + QStringLiteral("/.local/state/simple-upload/")));
    qunsetenv("XDG_STATE_HOME");
}

// Without the database, the image a station last saw approved on it runs,
// and no other: the memory is this database's, kept beside its spool.
TEST(ApprovalMemory, WithoutTheDatabaseOnlyTheRememberedImageOfThatDatabase) {
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString uri = QStringLiteral("postgresql://line:s3cret@127.0.0.1:1/flash");  // refused at once
    const QString sha = QString(64, QLatin1Char('a')), other = QString(64, QLatin1Char('b'));
    TProductionLineDatabase database(uri);
    TApprovalCheck check = CheckApproval(database, uri, sha);
    EXPECT_EQ(check.verdict, TApprovalCheck::Unreachable);
    EXPECT_FALSE(check.Allows());
    EXPECT_TRUE(check.problem.contains(QStringLiteral("cannot connect"))) << check.problem.toStdString();
    EXPECT_TRUE(RefusalMessage(check, QStringLiteral("board.bin"), sha, uri).contains(QStringLiteral("(none)")));

    const QString memory = ApprovalMemoryPath(uri);
    EXPECT_EQ(QFileInfo(memory).absolutePath(), QFileInfo(TRunSpool::PathForDatabase(uri)).absolutePath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(memory).absolutePath()));
    QFile file(memory);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sha.toLatin1() + '\n');
    file.close();
    check = CheckApproval(database, uri, sha);
    EXPECT_EQ(check.verdict, TApprovalCheck::Remembered);
    EXPECT_TRUE(OfflineMessage(check, uri).contains(sha));
    EXPECT_FALSE(OfflineMessage(check, uri).contains(QStringLiteral("s3cret")));
    EXPECT_EQ(CheckApproval(database, uri, other).verdict, TApprovalCheck::Unreachable);
    // Another database's station remembers nothing of this one's.
    const QString elsewhere = QStringLiteral("postgresql://line@127.0.0.1:1/other");
    TProductionLineDatabase second(elsewhere);
    EXPECT_EQ(CheckApproval(second, elsewhere, sha).verdict, TApprovalCheck::Unreachable);
    qunsetenv("XDG_STATE_HOME");
}

// A server that takes the connection and never answers, or drops it at once,
// is a database away as much as one that refuses the connection: the image
// the station last saw approved runs, and no other.
struct AwayCase {
    const char *name;
    bool drops;  // closes each connection it takes, else keeps it and stays silent
    const char *says;
};

void PrintTo(const AwayCase &c, std::ostream *os) { *os << c.name; }

class ServerAway : public ::testing::TestWithParam<AwayCase> {};

TEST_P(ServerAway, OnlyTheRememberedImageRuns) {
    const AwayCase &c = GetParam();
    const LoopbackServer server(c.drops ? LoopbackServer::Drops : LoopbackServer::Silent);
    ASSERT_TRUE(server.Listening());
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString uri = server.DatabaseUri();
    const QString sha = QString(64, QLatin1Char('a')), other = QString(64, QLatin1Char('b'));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ApprovalMemoryPath(uri)).absolutePath()));
    QFile memory(ApprovalMemoryPath(uri));
    ASSERT_TRUE(memory.open(QIODevice::WriteOnly));
    memory.write(sha.toLatin1() + '\n');
    memory.close();
    const auto ask = [&](const QString &image) {
        TProductionLineDatabase database(uri);
        TDatabaseLimits limits;
        limits.deadline = QDeadlineTimer(300);
        database.SetLimits(limits);
        return CheckApproval(database, uri, image);
    };
    const TApprovalCheck remembered = ask(sha);
    EXPECT_EQ(remembered.verdict, TApprovalCheck::Remembered) << remembered.problem.toStdString();
    EXPECT_TRUE(remembered.problem.contains(QString::fromLatin1(c.says))) << remembered.problem.toStdString();
    const TApprovalCheck forgotten = ask(other);
    EXPECT_EQ(forgotten.verdict, TApprovalCheck::Unreachable) << forgotten.problem.toStdString();
    qunsetenv("XDG_STATE_HOME");
}

INSTANTIATE_TEST_SUITE_P(
    Approvals, ServerAway,
    ::testing::Values(AwayCase{"Silent", false, "no answer within"},
                      AwayCase{"DropsTheConnection", true, "server closed the connection"}),
    [](const auto &info) { return std::string(info.param.name); });

// With the database away the run's row is safe at once, and says so; the
// password shows nowhere.
TEST(DatabaseJournal, RowWaitsInTheSpoolWhileTheDatabaseIsAway) {
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    // Nothing listens on port 1: refused at once.
    const auto record = OpenRunRecord(QStringLiteral("postgresql://line:s3cret@127.0.0.1:1/flash"));
    TRunRecord &journal = *record;
    journal.SetStation(QStringLiteral("bench-3"));
    EXPECT_EQ(journal.ProductionLineDatabase(), QStringLiteral("postgresql://line:s3cret@127.0.0.1:1/flash"));
    EXPECT_EQ(journal.Shown(), QStringLiteral("postgresql://line@127.0.0.1:1/flash"));
    TJournalEntry entry;
    entry.when = QDateTime::currentDateTime();
    entry.port = QStringLiteral("/dev/ttyUSB0");
    entry.ending = QStringLiteral("success download");
    entry.serial = QStringLiteral("1042");
    QString error;
    ASSERT_TRUE(journal.Append(entry, &error)) << error.toStdString();
    ASSERT_TRUE(journal.Append(entry, &error)) << error.toStdString();
    EXPECT_EQ(journal.Waiting(), 2);
    EXPECT_FALSE(journal.SendNow(&error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("database postgresql://line@127.0.0.1:1/flash: cannot connect: ")))
        << error.toStdString();
    EXPECT_EQ(journal.Waiting(), 2);
    QFile spool(journal.SpoolPath());
    ASSERT_TRUE(spool.open(QIODevice::ReadOnly));
    const QByteArray text = spool.readAll();
    EXPECT_EQ(text.count("\"station\":\"bench-3\""), 2);
    EXPECT_EQ(text.count("\"serial\":\"1042\""), 2);
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_FALSE(error.contains(QStringLiteral("s3cret")));
    qunsetenv("XDG_STATE_HOME");
}

// A station named by bytes that are not UTF-8 is stored as the program
// shows such bytes everywhere else, so two such stations stay apart.
TEST(DatabaseJournal, StationNotUtf8IsStoredAsItsBytes) {
    TJournalEntry entry;
    entry.when = QDateTime::currentDateTime();
    entry.station = NameFromBytes("caf\xE9");
    TJournalEntry other = entry;
    other.station = NameFromBytes("caf\xE8");
    EXPECT_EQ(RunRow(entry).value(QLatin1String("station")).toString(), QStringLiteral("caf\\xE9"));
    EXPECT_EQ(RunRow(other).value(QLatin1String("station")).toString(), QStringLiteral("caf\\xE8"));
    entry.station = QStringLiteral("café");  // UTF-8 stays as it is
    EXPECT_EQ(RunRow(entry).value(QLatin1String("station")).toString(), QStringLiteral("café"));
}

// Every number of a run's record is read by the one strict reader, whether
// it comes from a journal line or from a database row (sent, spooled or
// begun): digits only, nothing around them; what is no number of its column
// leaves the run's default (status 0, attempt 1, seconds 0, no serial).
struct NumberCase {
    const char *name;
    const char *column;  // named alike in the journal and the table
    const char *text;
    const char *readAs;  // the field as read, as text
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name; }

class RunNumbers : public ::testing::TestWithParam<NumberCase> {
protected:
    static std::string Field(const TJournalEntry &run, const QByteArray &column) {
        if (column == "status")
            return std::to_string(run.status);
        if (column == "attempt")
            return std::to_string(run.attempt);
        if (column == "seconds")
            return QString::number(run.seconds).toStdString();
        return run.serial.toStdString();
    }
    static TJournalEntry Run() {
        TJournalEntry run;
        run.when = QDateTime(QDate(2026, 12, 15), QTime(10, 5, 7), Qt::OffsetFromUTC, 3600);
        run.runId = QStringLiteral("6f1e0c1a-5b43-4a4e-9d36-0d2b7a6f9e11");
        run.status = 6;
        run.attempt = 3;
        run.seconds = 25.9;
        run.serial = QStringLiteral("1042");
        return run;
    }
};

TEST_P(RunNumbers, ReadStrictlyFromTheJournalAndTheDatabase) {
    const NumberCase &c = GetParam();
    QList<QByteArray> header = JournalHeader().trimmed().split(','), line = JournalCsvLine(Run()).trimmed().split(',');
    const qsizetype at = header.indexOf(QByteArray(c.column));
    ASSERT_GE(at, 0);
    line[at] = c.text;
    const QList<TJournalEntry> journal = ReadJournal(JournalHeader() + line.join(',') + "\r\n");
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(Field(journal[0], c.column), c.readAs) << "journal";

    QJsonObject row = RunRow(Run());
    row.insert(QLatin1String(c.column), QString::fromUtf8(c.text));
    EXPECT_EQ(Field(RunFromRow(row), c.column), c.readAs) << "database row";
}

INSTANTIATE_TEST_SUITE_P(
    Record, RunNumbers,
    ::testing::Values(NumberCase{"Status", "status", "7", "7"}, NumberCase{"StatusSigned", "status", "+7", "0"},
                      NumberCase{"StatusBlankAfter", "status", "7 ", "0"},
                      NumberCase{"StatusPastAnInt", "status", "2147483648", "0"},
                      NumberCase{"Attempt", "attempt", "2", "2"}, NumberCase{"AttemptZeroIsTheFirst", "attempt", "0", "1"},
                      NumberCase{"AttemptNegative", "attempt", "-2", "1"},
                      NumberCase{"SecondsToTheTenth", "seconds", "12.5", "12.5"},
                      NumberCase{"SecondsToTheThousandth", "seconds", "12.345", "12.345"},
                      NumberCase{"SecondsWhole", "seconds", "12", "12"},
                      NumberCase{"SecondsWithExponent", "seconds", "1e3", "0"},
                      NumberCase{"SecondsNegative", "seconds", "-1.5", "0"},
                      NumberCase{"SecondsBlankBefore", "seconds", " 12.5", "0"},
                      NumberCase{"SecondsPointOnly", "seconds", "12.", "0"},
                      NumberCase{"SecondsNotANumber", "seconds", "nan", "0"},
                      NumberCase{"SerialLargest", "serial", "18446744073709551615", "18446744073709551615"},
                      NumberCase{"SerialPastTheLargest", "serial", "18446744073709551616", ""},
                      NumberCase{"SerialBlankAfter", "serial", "1042 ", ""},
                      NumberCase{"SerialHex", "serial", "0x412", ""}, NumberCase{"SerialNone", "serial", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// How a run's journal file stops taking lines after the run has started.
enum class Fault { FolderGoneForAFile, DiskFull };

struct KeptCase {
    const char *name;
    Fault fault;
};

void PrintTo(const KeptCase &c, std::ostream *os) { *os << c.name; }

ssize_t FullDisk(int, const void *, size_t) {
    errno = ENOSPC;
    return -1;
}

class RunJournalLine : public ::testing::TestWithParam<KeptCase> {
protected:
    void SetUp() override {
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("line")));
    }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }

    // One run of `upload --batch --journal`: a journal of its own that keeps
    // on disk what it cannot write.
    bool Run(const TJournalEntry &entry, QString *error, bool full = false) {
        TRunJournal journal(path_);
        journal.KeepOnDisk();
        if (full)
            journal.SetWrite(FullDisk);
        return journal.Append(entry, error);
    }
    void Break() {
        if (GetParam().fault == Fault::FolderGoneForAFile) {
            // A folder that goes away under the journal; root writes anywhere else.
            ASSERT_TRUE(QDir(dir_.path()).rename(QStringLiteral("line"), QStringLiteral("away")));
            QFile file(dir_.filePath(QStringLiteral("line")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    void Mend() {
        if (GetParam().fault == Fault::FolderGoneForAFile) {
            ASSERT_TRUE(QFile::remove(dir_.filePath(QStringLiteral("line"))));
            ASSERT_TRUE(QDir(dir_.path()).rename(QStringLiteral("away"), QStringLiteral("line")));
        }
    }
    bool Full() const { return GetParam().fault == Fault::DiskFull; }
    QByteArray Text() const {
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static TJournalEntry Entry(const char *serial) {
        TJournalEntry e;
        e.when = QDateTime(QDate(2026, 12, 16), QTime(5, 0), Qt::OffsetFromUTC, 3600);
        e.port = QStringLiteral("/dev/ttyUSB0");
        e.ending = QStringLiteral("success download");
        e.serial = QString::fromLatin1(serial);
        return e;
    }

    QTemporaryDir state_, dir_;
    const QString path_ = dir_.filePath(QStringLiteral("line/runs.csv"));
};

// A line a run cannot write waits on disk, and the next run that can write
// writes it, in order, before its own, and once.
TEST_P(RunJournalLine, WaitsForTheNextRunThatCanWrite) {
    QString error;
    ASSERT_TRUE(Run(Entry("1"), &error)) << error.toStdString();
    Break();
    EXPECT_FALSE(Run(Entry("2"), &error, Full()));
    const QString spool = TRunJournal(path_).SpoolPath();
    EXPECT_TRUE(spool.startsWith(state_.path() + QStringLiteral("/simple-upload/journal-"))) << spool.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("the line waits in %1 (1 waiting)").arg(spool))) << error.toStdString();
    EXPECT_FALSE(Run(Entry("3"), &error, Full()));
    EXPECT_TRUE(error.contains(QStringLiteral("(2 waiting)"))) << error.toStdString();
    EXPECT_EQ(TRunJournal(path_).Waiting(), 2);
    // Another journal's run writes its own line only.
    TRunJournal other(dir_.filePath(QStringLiteral("other.csv")));
    ASSERT_TRUE(other.Append(Entry("9"), &error)) << error.toStdString();
    EXPECT_EQ(other.Text(), JournalHeader() + JournalCsvLine(Entry("9")));
    Mend();

    ASSERT_TRUE(Run(Entry("4"), &error)) << error.toStdString();
    EXPECT_EQ(Text(), JournalHeader() + JournalCsvLine(Entry("1")) + JournalCsvLine(Entry("2")) + JournalCsvLine(Entry("3")) +
                          JournalCsvLine(Entry("4")));
    EXPECT_EQ(TRunJournal(path_).Waiting(), 0);
    ASSERT_TRUE(Run(Entry("5"), &error)) << error.toStdString();
    EXPECT_EQ(Text().count("\r\n"), 6);  // the header and five lines: none twice
}

INSTANTIATE_TEST_SUITE_P(Faults, RunJournalLine,
                         ::testing::Values(KeptCase{"FolderGoneForAFile", Fault::FolderGoneForAFile},
                                           KeptCase{"DiskFull", Fault::DiskFull}),
                         [](const auto &info) { return std::string(info.param.name); });

// The docs describe the very tables the program makes.
TEST(DatabaseSchema, DocsHoldTheStatements) {
    QFile doc(QStringLiteral(DOCS_DIR "/line-database.md"));
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    for (const QString &statement : SchemaStatements())
        EXPECT_TRUE(text.contains(statement)) << statement.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("version %1").arg(kDatabaseSchemaVersion)));
}

}  // namespace

// The line's database against a real PostgreSQL: the tables made once by
// stations that find them absent together, a row in once however often it
// is sent, newer tables refused, and numbers that no two stations share.
#include "DatabaseServer.h"
#include "ProductionLineDatabase.h"
#include "RawNames.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QSet>

#include <algorithm>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Gives each test a database of its own, named after the test, and keeps its address in uri_. The
// code under test and the DatabaseServer helpers both connect through that address, so a test can
// look at the tables, or change them, behind the back of the object it tries.
class ProductionLineDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test ever sees
        // an empty uri_.
        if (!DatabaseServer::Available())
            GTEST_SKIP() << "needs the throwaway PostgreSQL (with_throwaway_postgres.sh)";
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // PostgreSQL folds unquoted names to lower case, so a name already in lower case means the
        // same database quoted or not. Two tests whose names differ only in case would get the
        // same name.
        uri_ = DatabaseServer::FreshDatabase(QString::fromStdString(name).toLower());
    }
    QString uri_;
};

TEST_F(ProductionLineDatabaseTest, TablesMadeOnceByStationsThatFindThemAbsentTogether) {
    constexpr int kStations = 4;
    // Each thread writes only errors[i] and opened[i] of its own index, so no lock is needed; the
    // arrays are read after every thread is joined. The index is captured by value because the
    // loop goes on changing i while the threads run.
    std::vector<std::thread> stations;
    QString errors[kStations];
    bool opened[kStations] = {};
    for (int i = 0; i < kStations; ++i)
        stations.emplace_back([&, i] {
            TProductionLineDatabase database(uri_);
            DatabaseServer::Unhurried(database);
            opened[i] = database.Open(&errors[i]);
        });
    for (std::thread &t : stations)
        t.join();
    for (int i = 0; i < kStations; ++i)
        EXPECT_TRUE(opened[i]) << errors[i].toStdString();
    // The whole result is compared, not just its first row: a second station that also wrote the
    // version would show up here as a second row.
    EXPECT_EQ(DatabaseServer::Query(uri_, QStringLiteral("SELECT version FROM simple_upload_schema")),
              QList<QStringList>{{QString::number(kDatabaseSchemaVersion)}});
}

// The same run is inserted twice with the same runId, and both calls must report success: a sender
// that never learned that its first try arrived can simply send again. The query has no WHERE
// clause, so a duplicate would appear as a second row.
TEST_F(ProductionLineDatabaseTest, RowSentTwiceIsInOnce) {
    TJournalEntry run;
    // The offset is 3600 seconds east of UTC, so 14:03:07.250 here is 13:03:07.25 UTC, the moment
    // the query below compares with. A lost offset or lost milliseconds would turn that column to
    // "f".
    run.when = QDateTime(QDate(2026, 12, 15), QTime(14, 3, 7, 250), Qt::OffsetFromUTC, 3600);
    run.station = QStringLiteral("bench-2");
    run.runId = QStringLiteral("7f1e2a9c-3b44-4b6e-9d1a-2c5e8f0a6b13");
    run.port = QStringLiteral("/dev/ttyUSB3");
    run.byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A10K3ZQ1-if00-port0");
    run.image = QStringLiteral("board.bin");
    run.ending = QStringLiteral("ERROR : Check Sum");
    run.status = 6;
    run.seconds = 12.5;
    run.attempt = 2;
    TProductionLineDatabase database(uri_);
    DatabaseServer::Unhurried(database);
    QString error;
    // Starts as true so that the check after Insert shows the call itself cleared it.
    bool rejected = true;
    ASSERT_TRUE(database.Insert(RunRow(run), &error, &rejected)) << error.toStdString();
    EXPECT_FALSE(rejected);
    ASSERT_TRUE(database.Insert(RunRow(run), &error)) << error.toStdString();
    // The serial was never set and has to arrive as NULL, not as an empty text. Booleans come back
    // as PostgreSQL's text form, "t" for true.
    EXPECT_EQ(DatabaseServer::Query(uri_, QStringLiteral("SELECT station, port, by_id, ending, status, seconds, attempt, "
                                                     "serial IS NULL, finished_at = '2026-12-15 13:03:07.25+00' "
                                                     "FROM simple_upload_runs")),
              (QList<QStringList>{{QStringLiteral("bench-2"), QStringLiteral("/dev/ttyUSB3"), run.byId,
                                   QStringLiteral("ERROR : Check Sum"), QStringLiteral("6"), QStringLiteral("12.5"),
                                   QStringLiteral("2"), QStringLiteral("t"), QStringLiteral("t")}}));
    // A value the table cannot hold is this row's fault, not the line's.
    run.runId = QStringLiteral("not-a-uuid");
    // The flag was last left false by the first Insert, so true here can only come from this call.
    EXPECT_FALSE(database.Insert(RunRow(run), &error, &rejected));
    EXPECT_TRUE(rejected) << error.toStdString();
}

// Every column goes in and comes back as it was sent: names not UTF-8 as
// shown (\xNN), the time to the millisecond, the seconds to the thousandth,
// the largest board number; and the row as the spool and a begun run's file
// keep it reads back as the same run.
TEST_F(ProductionLineDatabaseTest, EveryColumnReadsBackAsSent) {
    TJournalEntry run;
    run.when = QDateTime(QDate(2026, 12, 15), QTime(14, 3, 7, 250), Qt::OffsetFromUTC, 3600);
    // A lone \xe9 byte is not valid UTF-8 and is expected back as the four characters \xE9, with
    // upper-case digits. In the literals below, a hex escape runs on for as long as hex digits
    // follow; it stops at the "-" or "." after it, which a letter from a to f would not do.
    run.station = NameFromBytes("bench-caf\xe9");
    run.runId = QStringLiteral("7f1e2a9c-3b44-4b6e-9d1a-2c5e8f0a6b13");
    run.port = NameFromBytes("/dev/rig/loader\xff");
    run.byId = NameFromBytes("/dev/serial/by-id/usb-caf\xe9-if00");
    run.usbSerial = QStringLiteral("A10K3ZQ1");
    run.image = NameFromBytes("fw-caf\xe9.bin");
    run.sha256 = QString(64, QLatin1Char('a'));
    run.ending = QStringLiteral("ERROR : Check Sum");
    run.status = 6;
    run.seconds = 12.345;
    run.attempt = 3;
    // This is 2^64 - 1, beyond PostgreSQL's signed 64-bit bigint, so the column has to hold it in
    // some wider form for it to come back digit for digit.
    run.serial = QStringLiteral("18446744073709551615");
    run.sentSha256 = QString(64, QLatin1Char('b'));
    run.board = QStringLiteral("0a1b2c3d4e5f.2");
    TProductionLineDatabase database(uri_);
    DatabaseServer::Unhurried(database);
    QString error;
    ASSERT_TRUE(database.Insert(RunRow(run), &error)) << error.toStdString();
    QList<QJsonObject> rows;
    // Two null times leave the period open at both ends, so the row is found whatever its date.
    ASSERT_TRUE(database.ReadPeriod(QDateTime(), QDateTime(), &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 1);
    // This copy goes through the row form alone, without the database. The loop holds both copies
    // to the same expectations, so a failure in only one of them tells whether the database or the
    // row conversion changed the value.
    const TJournalEntry spooled = RunFromRow(RunRow(run));
    for (const TJournalEntry &back : {RunFromRow(rows[0]), spooled}) {
        // Compared as moments, because the time may come back in another offset than the one it
        // was sent in.
        EXPECT_EQ(back.when.toMSecsSinceEpoch(), run.when.toMSecsSinceEpoch());
        EXPECT_EQ(back.station, QStringLiteral("bench-caf\\xE9"));
        EXPECT_EQ(back.runId, run.runId);
        EXPECT_EQ(back.port, QStringLiteral("/dev/rig/loader\\xFF"));
        EXPECT_EQ(back.byId, QStringLiteral("/dev/serial/by-id/usb-caf\\xE9-if00"));
        EXPECT_EQ(back.usbSerial, run.usbSerial);
        EXPECT_EQ(back.image, QStringLiteral("fw-caf\\xE9.bin"));
        EXPECT_EQ(back.sha256, run.sha256);
        EXPECT_EQ(back.ending, run.ending);
        EXPECT_EQ(back.status, 6);
        EXPECT_DOUBLE_EQ(back.seconds, 12.345);
        EXPECT_EQ(back.attempt, 3);
        EXPECT_EQ(back.serial, run.serial);
        EXPECT_EQ(back.sentSha256, run.sentSha256);
        EXPECT_EQ(back.board, run.board);
        // Turning a run that was read back into a row again changes nothing: the names already
        // written as \xNN are not escaped a second time.
        EXPECT_EQ(RunRow(back), RunRow(spooled));
    }
}

// A station whose user may only read and insert: its rows go in; a right it
// lacks holds the rows back for the line to mend, it never puts them aside.
// What a restarted view counts again: its station's rows, each naming its
// board, read back as they were sent.
TEST_F(ProductionLineDatabaseTest, RunsReadBackForTheirStationOnly) {
    // Taken once, so that the ages of the rows and the time handed to ReadRuns are measured from
    // the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    TProductionLineDatabase database(uri_);
    DatabaseServer::Unhurried(database);
    QString error;
    int n = 0;
    // Of these four rows two must come back: "77aa" belongs to another station, and "old" is two
    // days (172800 seconds) before now. The other two are expected with the older one first, 600
    // seconds ago before 300.
    for (const auto &[station, board, agoSeconds] : {std::tuple{"bench-2", "0a1b2c3d4e5f", 600},
                                                     std::tuple{"bench-2", "0a1b2c3d4e5f.2", 300},
                                                     std::tuple{"bench-9", "77aa", 200},
                                                     std::tuple{"bench-2", "old", 2 * 86400}}) {
        TJournalEntry run;
        run.when = now.addSecs(-agoSeconds);
        run.station = QString::fromLatin1(station);
        // The counter fills the last digit of the UUID, giving four different runs; with one
        // shared runId only the first row would be kept.
        run.runId = QStringLiteral("7f1e2a9c-3b44-4b6e-9d1a-2c5e8f0a6b1%1").arg(++n);
        run.port = QStringLiteral("/dev/ttyUSB3");
        run.ending = QStringLiteral("success download");
        run.attempt = n;
        run.board = QString::fromLatin1(board);
        run.serial = QStringLiteral("100042");
        ASSERT_TRUE(database.Insert(RunRow(run), &error)) << error.toStdString();
    }
    QList<QJsonObject> rows;
    ASSERT_TRUE(database.ReadRuns(QStringLiteral("bench-2"), now, &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 2);
    const TJournalEntry first = RunFromRow(rows[0]), second = RunFromRow(rows[1]);
    EXPECT_EQ(first.board, QStringLiteral("0a1b2c3d4e5f"));
    EXPECT_EQ(second.board, QStringLiteral("0a1b2c3d4e5f.2"));
    EXPECT_EQ(second.attempt, 2);
    EXPECT_EQ(second.serial, QStringLiteral("100042"));
    EXPECT_EQ(second.ending, QStringLiteral("success download"));
    EXPECT_EQ(first.when.toMSecsSinceEpoch(), now.addSecs(-600).toMSecsSinceEpoch());
}

TEST_F(ProductionLineDatabaseTest, StationThatMayOnlyInsertNeedsNoMore) {
    QString error;
    // The tables are made by the owner beforehand, so the station's user needs no right to create
    // them.
    ASSERT_TRUE(DatabaseServer::OpenTables(uri_, &error)) << error.toStdString();
    // The sequence needs a grant of its own, since an insert draws the row's id from it. SELECT on
    // the schema table lets the station read the version.
    for (const char *sql : {"CREATE ROLE bench LOGIN PASSWORD 'bench-pw'",
                            "GRANT SELECT, INSERT ON simple_upload_runs, simple_upload_schema TO bench",
                            "GRANT USAGE ON SEQUENCE simple_upload_runs_id_seq TO bench"})
        DatabaseServer::Query(uri_, QString::fromLatin1(sql), &error);
    QString bench = uri_;
    // Only the user and password change; the address still leads to the same database.
    bench.replace(QStringLiteral("tester:") + DatabaseServer::Password(), QStringLiteral("bench:bench-pw"));
    TJournalEntry run;
    run.when = QDateTime::currentDateTime();
    run.runId = QStringLiteral("0b5d7c1e-6a2f-4f0e-8c3b-9d4e2f1a7b60");
    run.station = run.port = run.image = run.ending = QStringLiteral("x");
    TProductionLineDatabase station(bench);
    DatabaseServer::Unhurried(station);
    bool rejected = true;
    ASSERT_TRUE(station.Insert(RunRow(run), &error, &rejected)) << error.toStdString();
    // PostgreSQL checks table rights at each statement, so this holds for the station's next
    // insert even on a connection already open.
    DatabaseServer::Query(uri_, QStringLiteral("REVOKE INSERT ON simple_upload_runs FROM bench"));
    // A fresh runId makes this a new row, not a repeat of one the table already holds.
    run.runId = QStringLiteral("1c6e8d2f-7b3a-4a1f-9d4c-ae5f3a2b8c71");
    EXPECT_FALSE(station.Insert(RunRow(run), &error, &rejected));
    // False from Insert with rejected also false means the row itself is sound and is to be kept
    // and sent later, unlike the malformed UUID in RowSentTwiceIsInOnce.
    EXPECT_FALSE(rejected) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("permission denied"))) << error.toStdString();
}

// What one run left in the spool (the PC went down, say) goes with whichever
// run of the user comes next, before that run's own row.
TEST_F(ProductionLineDatabaseTest, RowsLeftInTheSpoolGoWithTheNextRun) {
    QTemporaryDir state;
    // Set before the first OpenRunRecord, so that the spool lies in the temporary folder and holds
    // nothing from the user's real runs.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    TJournalEntry run;
    run.when = QDateTime::currentDateTime();
    run.port = QStringLiteral("/dev/ttyUSB0");
    run.ending = QStringLiteral("success download");
    QString error;
    {
        // The block ends this record without a SendNow, which leaves its two rows waiting. The run
        // carries no runId, and appending it twice counts as two runs, not one sent again.
        const auto before = OpenRunRecord(uri_);
        before->SetStation(QStringLiteral("before-restart"));
        ASSERT_TRUE(before->Append(run, &error) && before->Append(run, &error)) << error.toStdString();
    }
    const auto next = OpenRunRecord(uri_);
    next->SetStation(QStringLiteral("after-restart"));
    EXPECT_EQ(next->Waiting(), 2);
    ASSERT_TRUE(next->Append(run, &error)) << error.toStdString();
    ASSERT_TRUE(next->SendNow(&error)) << error.toStdString();
    EXPECT_EQ(next->Waiting(), 0);
    // Ordered by id, the result shows the order of insertion: the rows left over go in first and
    // keep the station name they were appended under.
    EXPECT_EQ(DatabaseServer::Query(uri_, QStringLiteral("SELECT station FROM simple_upload_runs ORDER BY id")),
              (QList<QStringList>{{QStringLiteral("before-restart")}, {QStringLiteral("before-restart")},
                                  {QStringLiteral("after-restart")}}));
    qunsetenv("XDG_STATE_HOME");
}

TEST_F(ProductionLineDatabaseTest, NewerTablesAreLeftAlone) {
    QString error;
    ASSERT_TRUE(DatabaseServer::OpenTables(uri_, &error)) << error.toStdString();
    // Stands in for a later program that has already moved the tables on by one version.
    DatabaseServer::Query(uri_, QStringLiteral("UPDATE simple_upload_schema SET version = %1").arg(kDatabaseSchemaVersion + 1));
    TProductionLineDatabase later(uri_);
    DatabaseServer::Unhurried(later);
    EXPECT_FALSE(later.Open(&error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("its tables are of version %1; this program writes version %2")
                                   .arg(kDatabaseSchemaVersion + 1)
                                   .arg(kDatabaseSchemaVersion)))
        << error.toStdString();
    // The address passed in contains the password, so a message that quoted it whole would give it
    // away.
    EXPECT_FALSE(error.contains(DatabaseServer::Password()));
}

// Runs on several stations take numbers at the same moment, each on a
// connection of its own as a run does: every one distinct, none skipped.
TEST_F(ProductionLineDatabaseTest, NumbersTakenAtOnceAreDistinctAndNoneSkipped) {
    // 3 stations taking 15 numbers each use 45 of the 900 in 100 to 999, so the range cannot run
    // out and every take has to succeed.
    constexpr int kStations = 3, kEach = 15;
    std::vector<std::thread> stations;
    std::vector<quint64> numbers[kStations];
    QStringList errors;
    // Each thread has its own vector of numbers, but errors is shared and needs the lock.
    std::mutex errorsMutex;
    for (int s = 0; s < kStations; ++s)
        stations.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                quint64 n = 0;
                QString error;
                if (TakeDatabaseNumber(uri_, 100, 999, &n, &error) == TTakeResult::Taken) {
                    numbers[s].push_back(n);
                } else {
                    std::lock_guard<std::mutex> lock(errorsMutex);
                    errors << error;
                }
            }
        });
    for (std::thread &t : stations)
        t.join();
    // Checked first, so that a failed take is reported with its reason and not as a wrong count.
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    std::vector<quint64> all;
    for (const auto &taken : numbers)
        all.insert(all.end(), taken.begin(), taken.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kStations * kEach));
    // After sorting, this one comparison covers both claims: a number taken twice (100, 100) fails
    // at index 1, and a skipped one (100, 102) fails there too. The last must be 144.
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], 100 + i);
}

// One take and its expected outcome. The number is compared only when the take succeeds, and the
// text only when it is expected to fail.
struct TakeStep {
    quint64 first, last;
    TTakeResult result;
    quint64 number;       // when taken
    const char *says;     // in the error, when failed
};

TEST_F(ProductionLineDatabaseTest, RangesAreUsedUpAndNeverOverlap) {
    constexpr quint64 kAll = std::numeric_limits<quint64>::max();
    // The steps share one database and build on each other, so their order matters. 7 to 8 yields
    // 7, then 8, then is exhausted; 8 to 20 is refused because it shares the 8, while 9 to 20
    // touches nothing handed out and starts at 9.
    const TakeStep steps[] = {
        {7, 8, TTakeResult::Taken, 7, ""},
        {7, 8, TTakeResult::Taken, 8, ""},
        {7, 8, TTakeResult::Exhausted, 0, ""},
        // Its 8 was handed out already.
        {8, 20, TTakeResult::Failed, 0, "the numbers 8 to 20 overlap the range 7 to 8 already handed out from"},
        {9, 20, TTakeResult::Taken, 9, ""},
        // A range of one number: handed out once.
        {5000, 5000, TTakeResult::Taken, 5000, ""},
        {5000, 5000, TTakeResult::Exhausted, 0, ""},
        {0, 0, TTakeResult::Taken, 0, ""},
        // A u64 field's default range ends where the database's numbers do.
        {1000000, kAll, TTakeResult::Taken, 1000000, ""},
    };
    TProductionLineDatabase database(uri_);
    DatabaseServer::Unhurried(database);
    for (const TakeStep &step : steps) {
        quint64 number = 0;
        QString error;
        const TTakeResult result = database.TakeNumber(step.first, step.last, &number, &error);
        EXPECT_EQ(result, step.result) << step.first << ".." << step.last << ": " << error.toStdString();
        if (result == TTakeResult::Taken) {
            EXPECT_EQ(number, step.number);
        }
        if (step.result == TTakeResult::Failed) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(step.says))) << error.toStdString();
        }
    }
    // The last step asked for a range up to 2^64 - 1, yet the end on record is 2^63 - 1, the
    // largest value of a PostgreSQL bigint: the range is cut there and not refused.
    EXPECT_EQ(DatabaseServer::Value(uri_, QStringLiteral("SELECT max(last_number) FROM simple_upload_ranges")),
              QStringLiteral("9223372036854775807"));
}

TEST_F(ProductionLineDatabaseTest, WrongPasswordIsToldWithoutIt) {
    QString uri = uri_;
    // A made-up password this distinctive cannot turn up in an error message by chance, so finding
    // it there would mean the address was quoted.
    uri.replace(DatabaseServer::Password(), QStringLiteral("wrong-horse-battery"));
    quint64 number = 0;
    QString error;
    EXPECT_EQ(TakeDatabaseNumber(uri, 1, 10, &number, &error), TTakeResult::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("cannot connect"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("wrong-horse-battery"))) << error.toStdString();
}

}  // namespace

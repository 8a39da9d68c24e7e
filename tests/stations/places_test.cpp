// Where a run's record goes and where a board's number comes from, as the
// text of --journal, --report and --serial-store names them: the one place
// that tells a file from the production line's database.
#include "NumberSources.h"
#include "ProductionLineDatabase.h"
#include "RunJournal.h"
#include "RunRecord.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <limits>
#include <ostream>

namespace {

struct RecordCase {
    const char *name;
    const char *where;     // as --journal gave it
    const char *database;  // the production line's database it names, or "" for a file
    const char *shown;     // as the gang view and the report name it
    bool absolute;         // AbsolutePath() as given; else made absolute against the current folder
};

void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class RunRecordPlace : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RunRecordPlace, OpenedAsItsTextSays) {
    const RecordCase &c = GetParam();
    const QString where = QString::fromUtf8(c.where);
    const auto record = OpenRunRecord(where);
    const bool database = *c.database != '\0';
    EXPECT_EQ(record->Path(), where);
    EXPECT_EQ(record->ProductionLineDatabase(), QString::fromUtf8(c.database));
    EXPECT_EQ(record->SentInBackground(), database);
    EXPECT_EQ(record->Shown(), QString::fromUtf8(c.shown));
    EXPECT_EQ(record->AbsolutePath(), c.absolute ? where : QDir::current().absoluteFilePath(where));
    EXPECT_EQ(dynamic_cast<TRunJournal *>(record.get()) != nullptr, !database);
    QString why;
    EXPECT_TRUE(CheckPlaceName(where, &why)) << why.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Journal, RunRecordPlace,
    ::testing::Values(
        RecordCase{"RelativeFile", "runs.csv", "", "runs.csv", false},
        RecordCase{"AbsoluteFile", "/var/lib/line/postgresql.csv", "", "/var/lib/line/postgresql.csv", true},
        RecordCase{"SchemeWithOneSlashIsAFile", "postgresql:/runs.csv", "", "postgresql:/runs.csv", false},
        RecordCase{"Database", "postgresql://line:s3cret@db.plant/flash", "postgresql://line:s3cret@db.plant/flash",
                   "postgresql://line@db.plant/flash", true},
        RecordCase{"ShortScheme", "postgres://line@db.plant/flash", "postgres://line@db.plant/flash",
                   "postgres://line@db.plant/flash", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A URI libpq cannot read is refused from its text alone; a file name never is.
TEST(RunRecordPlace, BrokenUriIsRefusedByItsTextAlone) {
    const QString uri = QStringLiteral("postgresql://line:s3cret@db.plant/flash?colour=red");
    QString why;
    EXPECT_FALSE(CheckPlaceName(uri, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("colour"))) << why.toStdString();
    const QString problem = OpenRunRecord(uri)->Problem();
    EXPECT_TRUE(problem.startsWith(QStringLiteral("journal postgresql://line@db.plant/flash?colour=red: not a "
                                                  "connection URI: ")))
        << problem.toStdString();
    EXPECT_FALSE(problem.contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(CheckPlaceName(QStringLiteral("no-such-folder/runs.csv"), &why));
}

// A file's runs are there at once, and handed over once, as a database's are.
TEST(RunRecordPlace, FileHistoryIsHandedOverOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.csv"));
    TJournalEntry run;
    run.when = QDateTime(QDate(2026, 12, 16), QTime(5, 0), Qt::OffsetFromUTC, 3600);
    run.port = QStringLiteral("/dev/ttyUSB0");
    run.ending = QStringLiteral("success download");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(JournalHeader() + JournalCsvLine(run) + JournalCsvLine(run));
    file.close();
    const auto record = OpenRunRecord(path);
    QList<TJournalEntry> runs;
    EXPECT_FALSE(record->TakeHistory(&runs));
    record->ReadHistory(QDateTime::currentDateTime());
    ASSERT_TRUE(record->TakeHistory(&runs));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].when, run.when);
    EXPECT_FALSE(record->TakeHistory(&runs));
}

struct NumberCase {
    const char *name;
    const char *store;    // --serial-store, or ""
    const char *journal;  // --journal, or ""
    // Where the number is taken, as the source holds it, as messages name it
    // and the rows are told it, and made absolute; "./" is the current folder.
    const char *path, *shown, *absolute;
    const char *password;
    bool database;
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name; }

QString InCurrentFolder(const char *text) {
    const QString t = QString::fromUtf8(text);
    return t.startsWith(QLatin1String("./")) ? QDir::current().filePath(t.mid(2)) : t;
}

class NumberSourcePlace : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberSourcePlace, TakesFromWhereTheOptionsSay) {
    const NumberCase &c = GetParam();
    const auto source = OpenNumberSource(c.store, QString::fromUtf8(c.journal));
    EXPECT_EQ(QString::fromStdString(source->Path()), InCurrentFolder(c.path));
    EXPECT_EQ(QString::fromStdString(source->Shown()), InCurrentFolder(c.shown));
    EXPECT_EQ(QString::fromStdString(source->AbsolutePath()), InCurrentFolder(c.absolute));
    EXPECT_EQ(source->Password(), c.password);
    EXPECT_EQ(source->Largest(), c.database ? kLargestDatabaseNumber : std::numeric_limits<quint64>::max());
    EXPECT_EQ(dynamic_cast<TNumberFile *>(source.get()) != nullptr, !c.database);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, NumberSourcePlace,
    ::testing::Values(
        NumberCase{"InTheCurrentFolder", "", "", "./simple-upload-last-serial.txt", "./simple-upload-last-serial.txt",
                   "./simple-upload-last-serial.txt", "", false},
        NumberCase{"BesideTheJournal", "", "/j/runs.csv", "/j/simple-upload-last-serial.txt",
                   "/j/simple-upload-last-serial.txt", "/j/simple-upload-last-serial.txt", "", false},
        NumberCase{"StoreNamedRelative", "n.txt", "/j/runs.csv", "n.txt", "n.txt", "./n.txt", "", false},
        NumberCase{"StoreNamedBesideADatabaseJournal", "/s/n.txt", "postgresql://line:s3cret@db.plant/flash",
                   "/s/n.txt", "/s/n.txt", "/s/n.txt", "", false},
        NumberCase{"TheJournalsDatabase", "", "postgresql://line:s3cret@db.plant/flash",
                   "postgresql://line:s3cret@db.plant/flash", "postgresql://line@db.plant/flash",
                   "postgresql://line:s3cret@db.plant/flash", "s3cret", true},
        NumberCase{"DatabaseStoreBesideAFileJournal", "postgres://line:pw@db.plant/flash", "/j/runs.csv",
                   "postgres://line:pw@db.plant/flash", "postgres://line@db.plant/flash",
                   "postgres://line:pw@db.plant/flash", "pw", true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

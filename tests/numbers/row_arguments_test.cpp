// What the gang view hands each row's run: the same field and range, and the
// store beside the view's journal, so every row takes from one store.
#include "BatchRecord.h"
#include "CommandLine.h"
#include "ProductionLineDatabase.h"

#include <gtest/gtest.h>

#include <QDir>

#include <ostream>

namespace {

struct RowCase {
    const char *name;
    QStringList gang;  // after --gang
    QString store;     // where the row's run takes its numbers; empty: no --serial
};

void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class RowArguments : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowArguments, RunTakesFromTheViewsStore) {
    const RowCase &c = GetParam();
    TUploadOptions view;
    QString error;
    ASSERT_TRUE(ParseCommandLine(QStringList{QStringLiteral("upload"), QStringLiteral("--gang")} + c.gang, &view, &error))
        << error.toStdString();
    const QStringList handed = RowSerialArguments(view);
    ASSERT_EQ(handed.isEmpty(), c.store.isEmpty()) << handed.join(' ').toStdString();
    if (c.store.isEmpty())
        return;
    TUploadOptions row;
    ASSERT_TRUE(ParseCommandLine(QStringList{QStringLiteral("upload"), QStringLiteral("--batch")} + handed, &row, &error))
        << error.toStdString();
    EXPECT_EQ(row.serial.fieldArg, view.serial.fieldArg);
    EXPECT_EQ(row.serial.first, view.serial.first);
    EXPECT_EQ(row.serial.last, view.serial.last);
    // The row's run starts in the view's folder: a relative store is the folder's.
    EXPECT_EQ(NumberStorePath(row), IsDatabaseUri(c.store) ? c.store : QDir::current().filePath(c.store));
}

INSTANTIATE_TEST_SUITE_P(
    Gang, RowArguments,
    ::testing::Values(RowCase{"NoNumbers", {QStringLiteral("--journal"), QStringLiteral("/j/runs.csv")}, {}},
                      RowCase{"BesideTheFoldersJournal",
                              {QStringLiteral("--serial"), QStringLiteral("0x10:mac"), QStringLiteral("--serial-first"),
                               QStringLiteral("5")},
                              QStringLiteral("simple-upload-last-serial.txt")},
                      RowCase{"BesideTheJournalNamed",
                              {QStringLiteral("--serial"), QStringLiteral("0:u32le"), QStringLiteral("--journal"),
                               QStringLiteral("/j/runs.csv")},
                              QStringLiteral("/j/simple-upload-last-serial.txt")},
                      RowCase{"StoreNamed",
                              {QStringLiteral("--serial"), QStringLiteral("0:ascii:SN%04u"), QStringLiteral("--serial-last"),
                               QStringLiteral("9999"), QStringLiteral("--serial-store"), QStringLiteral("/s/n.txt"),
                               QStringLiteral("--journal"), QStringLiteral("/j/runs.csv")},
                              QStringLiteral("/s/n.txt")},
                      // The line's database hands out the numbers; its password stays with the view.
                      RowCase{"TheJournalsDatabase",
                              {QStringLiteral("--serial"), QStringLiteral("0:u32le"), QStringLiteral("--journal"),
                               QStringLiteral("postgresql://line:s3cret@db.plant/flash")},
                              QStringLiteral("postgresql://line@db.plant/flash")},
                      RowCase{"DatabaseStoreBesideACsvJournal",
                              {QStringLiteral("--serial"), QStringLiteral("0:u32le"), QStringLiteral("--serial-store"),
                               QStringLiteral("postgres://line@db.plant/flash"), QStringLiteral("--journal"),
                               QStringLiteral("/j/runs.csv")},
                              QStringLiteral("postgres://line@db.plant/flash")}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

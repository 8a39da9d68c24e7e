// The shift report read from the line's database, against a throwaway
// PostgreSQL: the made-up shift's rows sent by its three stations, then
// reported over a period and for one station.
#include "Approvals.h"
#include "DatabaseServer.h"
#include "MadeUpShift.h"
#include "ProductionLineDatabase.h"
#include "ReportMain.h"
#include "RunJournal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

namespace {

// SetUp runs before each test and fills a database with 1000 runs from three stations. The same
// shift stays in memory as the measure, so the tests compare the report's text with tallies that
// never went through the database.
class ReportFromDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp at once and keeps the test's body from running, so nothing below
        // is tried without a server.
        if (!DatabaseServer::Available())
            GTEST_SKIP() << "needs the throwaway PostgreSQL (with_throwaway_postgres.sh)";
        // Asked for anew before each test, so the approvals and extra runs that one test adds do
        // not count in the next.
        uri_ = DatabaseServer::FreshDatabase(QStringLiteral("report"));
        shift_ = MakeShift(1000, 3);
        TProductionLineDatabase database(uri_);
        DatabaseServer::Unhurried(database);
        for (TJournalEntry run : shift_.runs) {
            // The made-up runs get their identifiers here, a fresh one for each row. The loop
            // works on copies, so shift_ itself stays as it was made.
            run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            QString error;
            ASSERT_TRUE(database.Insert(RunRow(run), &error)) << qPrintable(error);
        }
    }

    // The report's CSV, or its one line of error, and its exit status.
    int Report(const QStringList &more, QString *written) {
        // The output path is the same for every call within a test, so each report replaces the
        // one before; a caller keeps the earlier one in its own string.
        TReportRequest request{uri_, {}, {}, {}, dir_.filePath(QStringLiteral("report.csv"))};
        // The arguments come in pairs of option and value, and a last one without a value is
        // ignored. The conditional picks the field to assign to, and a name other than --from or
        // --to sets the station.
        for (qsizetype i = 0; i + 1 < more.size(); i += 2)
            (more[i] == QLatin1String("--from") ? request.from
             : more[i] == QLatin1String("--to") ? request.to
                                                : request.station) = more[i + 1];
        // RunReport writes its errors to a C stream, so a temporary file catches them; it is
        // rewound to be read back and vanishes when closed.
        std::FILE *err = std::tmpfile();
        const int status = RunReport(request, err);
        std::rewind(err);
        // Up to 1023 bytes of the error are kept, and the count read gives its length.
        char line[1024] = {};
        const size_t got = std::fread(line, 1, sizeof line - 1, err);
        std::fclose(err);
        // On success the caller gets the report, otherwise the error, so the tests can print the
        // same string to explain an unexpected status.
        QFile file(request.output);
        *written = status == 0 && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                                 : QString::fromUtf8(line, qsizetype(got));
        return status;
    }

    static QString Row(const QString &name, const TMadeUpTally &t) {
        return ExpectedBoardsRow(name, t).join(QLatin1Char(','));
    }

    QString uri_;
    TMadeUpShift shift_;
    QTemporaryDir dir_;
};

TEST_F(ReportFromDatabase, EveryStationsFiguresAreTheJournals) {
    QString csv;
    ASSERT_EQ(Report({}, &csv), 0) << qPrintable(csv);
    EXPECT_TRUE(csv.contains(Row(QStringLiteral("All"), shift_.all))) << qPrintable(csv.left(600));
    // The tallies are kept by station name, so each station's row is looked for with its own
    // figures beside the row for all.
    for (auto it = shift_.station.constBegin(); it != shift_.station.constEnd(); ++it)
        EXPECT_TRUE(csv.contains(Row(it.key(), *it))) << qPrintable(it.key());
    EXPECT_TRUE(csv.contains(QStringLiteral("Runs in the period,1000\r\n")));
}

TEST_F(ReportFromDatabase, APeriodIsReadByItsBoundsAndOneStationByItsName) {
    // The made-up shift begins at 06:00: its first hour only.
    QString csv;
    // The first bound belongs to the period and the second does not: a run ended at 06:00:00
    // counts, one ended at 07:00:00 does not, just as the loop below counts them.
    ASSERT_EQ(Report({QStringLiteral("--from"), QStringLiteral("2026-12-14T06:00"), QStringLiteral("--to"),
                      QStringLiteral("2026-12-14T07:00")},
                     &csv),
              0)
        << qPrintable(csv);
    int firstHour = 0;
    // The comparison adds 1 or 0 for each run.
    for (const TJournalEntry &run : shift_.runs)
        firstHour += run.when < shift_.begins.addSecs(3600);
    EXPECT_TRUE(csv.contains(QStringLiteral("Runs in the period,%1\r\n").arg(firstHour))) << qPrintable(csv.left(600));

    ASSERT_EQ(Report({QStringLiteral("--station"), QStringLiteral("station-3")}, &csv), 0) << qPrintable(csv);
    // With a single station asked for, the row named All has to hold that station's tally and not
    // the whole line's.
    QString all = Row(QStringLiteral("All"), shift_.station.value(QStringLiteral("station-3")));
    EXPECT_TRUE(csv.contains(all)) << qPrintable(all);
    // The numbers missing from station-3 are explained by the station that took them, so the
    // report of one station still draws on the others' rows.
    EXPECT_TRUE(csv.contains(QStringLiteral("taken at station station-")));
}

// The images table says what the line's database says of each: the latest
// word on it, approved or revoked, by whom.
TEST_F(ReportFromDatabase, EachImageShowsItsApproval) {
    const QString sha = shift_.runs.first().sha256;
    QString csv;
    ASSERT_EQ(Report({}, &csv), 0) << qPrintable(csv);
    // Shows that the words sought below come from the approval and are not in the report anyway.
    EXPECT_FALSE(csv.contains(QStringLiteral("approved by"))) << "no row approves it yet";
    TApprovalRow row;
    QString error;
    ASSERT_TRUE(ApproveImage(uri_, shift_.runs.first().image, 983040, sha, QString(), &row, &error)) << qPrintable(error);
    ASSERT_EQ(Report({}, &csv), 0) << qPrintable(csv);
    // The name is the one the approval call returned in row, so the test need not know under which
    // name the database records it.
    EXPECT_TRUE(csv.contains(QStringLiteral("approved by %1, ").arg(row.madeBy))) << qPrintable(csv);
    ASSERT_TRUE(RevokeImage(uri_, sha, QString(), &row, &error)) << qPrintable(error);
    // The approval is still in the history, but the image must now be shown by its later
    // revocation.
    ASSERT_EQ(Report({}, &csv), 0) << qPrintable(csv);
    EXPECT_TRUE(csv.contains(QStringLiteral("revoked by %1, ").arg(row.madeBy))) << qPrintable(csv);
}

// Three boards finished on an image a minute after its approval was
// withdrawn: the report lists them by that revocation; the shift's runs,
// ended before any approval, are not.
TEST_F(ReportFromDatabase, RunsEndedAfterTheirImagesRevocationAreListed) {
    const TJournalEntry first = shift_.runs.first();
    TApprovalRow row;
    QString error;
    ASSERT_TRUE(ApproveImage(uri_, first.image, 983040, first.sha256, QString(), &row, &error)) << qPrintable(error);
    // Fills the same row again, so the name and time expected in the table below are those of the
    // revocation, not of the approval.
    ASSERT_TRUE(RevokeImage(uri_, first.sha256, QString(), &row, &error)) << qPrintable(error);
    TProductionLineDatabase database(uri_);
    for (int i = 0; i < 3; ++i) {
        TJournalEntry run = first;
        // The runs end 60, 61 and 62 seconds from now, which keeps them after the revocation even
        // if the server's clock is a little ahead of this one.
        run.when = QDateTime::currentDateTime().addSecs(60 + i);
        run.serial = QString::number(90000 + i);
        run.board = QStringLiteral("after-revoke-%1").arg(i);
        // The copied run may have failed, so its status and ending are set to a success; the table
        // is expected to show 3 runs and 3 passed.
        run.status = 0;
        run.ending = QStringLiteral("success download");
        run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(database.Insert(RunRow(run), &error)) << qPrintable(error);
    }
    QString csv;
    ASSERT_EQ(Report({}, &csv), 0) << qPrintable(csv);
    // Takes what follows the table's title. Without that title the section is empty and splits
    // into a single empty line, which the size check below catches.
    const QString table = csv.section(QStringLiteral("\r\nRuns after a revocation\r\n"), 1);
    const QStringList lines = table.split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 2) << qPrintable(csv.right(800));
    EXPECT_EQ(lines[0], QStringLiteral("Image,SHA-256,Revoked,Runs,Passed,Board numbers,First run,Last run"));
    // The revocation's field holds a comma and is therefore quoted in CSV, as are the board
    // numbers. Only the start of the line is compared, since the first and last run's times depend
    // on when the test runs.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("%1,%2,\"by %3, %4\",3,3,\"90000, 90001, 90002\",")
                                        .arg(first.image, first.sha256, row.madeBy, row.madeAt)))
        << qPrintable(lines[1]);
    // Either an empty line or the end of the text will do, as value gives an empty string beyond
    // the last line.
    EXPECT_TRUE(lines.value(2).isEmpty()) << "one revocation, one row: " << qPrintable(lines.value(2));
}

// One station's runs as its CSV journal holds them and as the database does:
// every figure but the station's name is the same, the seconds to a tenth and
// to a thousandth, the times with their offset and in UTC.
TEST_F(ReportFromDatabase, AFigureIsTheSameFromTheCsvJournalAsFromTheDatabase) {
    const QString journal = dir_.filePath(QStringLiteral("station-3.csv"));
    {
        // The block closes the file, so the whole journal is on disk before the report reads it.
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(JournalHeader());
        for (const TJournalEntry &run : shift_.runs)
            if (run.station == QLatin1String("station-3"))
                file.write(JournalCsvLine(run));
    }
    QString fromDatabase, fromFile;
    ASSERT_EQ(Report({QStringLiteral("--station"), QStringLiteral("station-3")}, &fromDatabase), 0) << qPrintable(fromDatabase);
    const QString uri = uri_;
    // Report takes its source from uri_, so the journal's path stands there for one call and the
    // database's address is put back after it.
    uri_ = journal;
    ASSERT_EQ(Report({}, &fromFile), 0) << qPrintable(fromFile);
    uri_ = uri;
    // From the boards to the images, less the source and the station's name.
    const auto figures = [](QString csv) {
        // Cuts off the head, where the source is named, and then brings the wordings that must
        // differ to one form: a journal of one PC names no station and cannot tell who took a
        // missing number.
        csv = csv.mid(csv.indexOf(QStringLiteral("\r\nBoards\r\n")));
        return csv.replace(QStringLiteral("(this journal)"), QStringLiteral("station-3"))
            .replace(QStringLiteral("taken at station station-"), QStringLiteral("not in the journal"));
    };
    const QString boards = QStringLiteral("\r\nAll,%1,").arg(shift_.station.value(QStringLiteral("station-3")).runs);
    // Makes sure the file's report holds the station's runs, so the comparison below is not
    // between two texts without figures.
    EXPECT_TRUE(fromFile.contains(boards)) << qPrintable(fromFile.left(800));
    // Section 0 is the text before the heading of the gaps, so the tables from Boards up to that
    // heading are compared character by character.
    EXPECT_EQ(figures(fromFile).section(QStringLiteral("Gaps in the board numbers"), 0, 0),
              figures(fromDatabase).section(QStringLiteral("Gaps in the board numbers"), 0, 0));
}

TEST_F(ReportFromDatabase, AWrongPasswordIsOneLineAndItsOwnStatus) {
    // SetUp has already filled the database under the right login; only this test's address gets
    // the password "wrong".
    uri_ = DatabaseServer::Uri(QStringLiteral("report"), false).replace(QStringLiteral("tester@"),
                                                                     QStringLiteral("tester:wrong@"));
    QString error;
    EXPECT_EQ(Report({}, &error), kReportCannotRead);
    EXPECT_TRUE(error.contains(QStringLiteral("cannot connect"))) << qPrintable(error);
    // Looks for the password itself, so a message that used the word "wrong" in any other sense
    // would fail here too.
    EXPECT_FALSE(error.contains(QStringLiteral("wrong"))) << "the password shown: " << qPrintable(error);
    EXPECT_EQ(error.count(QLatin1Char('\n')), 1) << qPrintable(error);
}

}  // namespace

// The shift report's figures against a made-up shift whose every board's fate
// is known, its board numbers' gaps, its period, and its documents.
#include "MadeUpShift.h"
#include "ReportMain.h"
#include "ReportOutput.h"
#include "RunJournal.h"
#include "ShiftReport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A missing title is a non-fatal failure that names the title, and the caller goes on with an
// empty table. ADD_FAILURE is used because the ASSERT macros return void and so cannot stand in a
// function that returns a value.
TReportTable TableOf(const QList<TReportTable> &tables, const QString &title) {
    for (const TReportTable &table : tables)
        if (table.title == title)
            return table;
    ADD_FAILURE() << "no table " << qPrintable(title);
    return {};
}

// Finds a row by its first cell. value(0) gives an empty string for a row with no cells, where an
// index would be out of range. A miss is reported with the table's title, and the empty row
// returned then fails the caller's comparison as well.
QStringList RowOf(const TReportTable &table, const QString &first) {
    for (const QStringList &row : table.rows)
        if (row.value(0) == first)
            return row;
    ADD_FAILURE() << "no row " << qPrintable(first) << " in " << qPrintable(table.title);
    return {};
}

// One shift is built for the whole suite and shared, so its tests must only read it: a change made
// in one would reach whichever test runs next. A test that needs to alter the runs builds its own
// shift, as the ShiftReport tests further down do.
class MadeUpShiftReport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shift_ = new TMadeUpShift(MakeShift(1000, 3)); }
    static void TearDownTestSuite() { delete shift_; }
    static TMadeUpShift *shift_;
};
TMadeUpShift *MadeUpShiftReport::shift_ = nullptr;

TEST_F(MadeUpShiftReport, BoardsPassedFailedAndYieldsAreTheJournalsPerStationAndInAll) {
    const TShiftReport report(shift_->runs, {}, QStringLiteral("made up"));
    // These two sizes tie the shift to the arguments given in SetUpTestSuite, 1000 runs and 3
    // stations. Without the second, a shift with no stations would pass the loop below without
    // comparing anything.
    ASSERT_EQ(report.Runs(), 1000);
    ASSERT_EQ(shift_->station.size(), 3);
    const TReportTable boards = TableOf(report.Tables(), QStringLiteral("Boards"));
    // Only the first eight cells are compared. The ninth, at index 8, is the boards per hour,
    // which has its own table of cases in BoardsPerHour.
    for (auto it = shift_->station.constBegin(); it != shift_->station.constEnd(); ++it)
        EXPECT_EQ(RowOf(boards, it.key()).mid(0, 8), ExpectedBoardsRow(it.key(), *it));
    EXPECT_EQ(RowOf(boards, QStringLiteral("All")).mid(0, 8), ExpectedBoardsRow(QStringLiteral("All"), shift_->all));
}

TEST_F(MadeUpShiftReport, FailuresByEndingAndByStationAreTheJournalsFailedRuns) {
    const TShiftReport report(shift_->runs, {}, QStringLiteral("made up"));
    const QList<TReportTable> tables = report.Tables();
    const TReportTable endings = TableOf(tables, QStringLiteral("Failures by ending"));
    // The loop below only looks up the endings it expects, so an extra row in the report would go
    // unseen. Equal sizes rule that out.
    ASSERT_EQ(endings.rows.size(), shift_->failedRunsByEnding.size());
    for (auto it = shift_->failedRunsByEnding.constBegin(); it != shift_->failedRunsByEnding.constEnd(); ++it)
        EXPECT_EQ(RowOf(endings, it.key()).value(1), QString::number(*it));
    const TReportTable stations = TableOf(tables, QStringLiteral("Failures by station"));
    for (auto it = shift_->station.constBegin(); it != shift_->station.constEnd(); ++it)
        EXPECT_EQ(RowOf(stations, it.key()).mid(1), (QStringList{QString::number(it->failedRuns), QString::number(it->failed)}));
    // The shift's expected figures are not split by port, so the ports are checked by their sum: a
    // failed run left out of the port table, or counted under two ports, would move the total away
    // from the line's failed runs.
    int byPort = 0;
    for (const QStringList &row : TableOf(tables, QStringLiteral("Failures by port")).rows)
        byPort += row.value(2).toInt();
    EXPECT_EQ(byPort, shift_->all.failedRuns);
}

TEST_F(MadeUpShiftReport, HoursAddUpToTheBoardsDoneAndBoardNumbersToThoseTaken) {
    const TShiftReport report(shift_->runs, {}, QStringLiteral("made up"));
    int passed = 0, failed = 0;
    // The map is kept in order of its keys, so firstKey() below is the earliest hour, which must
    // be the moment the shift begins.
    const QMap<QDateTime, TGangShift::THour> hours = report.Hours();
    for (const TGangShift::THour &hour : hours) {
        passed += hour.passed;
        failed += hour.failed;
    }
    EXPECT_EQ(passed, shift_->all.passed);
    EXPECT_EQ(failed, shift_->all.failed);
    EXPECT_EQ(hours.firstKey(), shift_->begins);
    // value(0) gives an empty list when the table has no rows, so that case ends as a failed
    // comparison and not as a bad index. The cells are the first number, the last, how many were
    // carried and how many skipped.
    const QStringList numbers = TableOf(report.Tables(), QStringLiteral("Board numbers")).rows.value(0);
    EXPECT_EQ(numbers, (QStringList{QString::number(shift_->firstNumber), QString::number(shift_->lastNumber),
                                    QString::number(shift_->numbersCarried), QString::number(shift_->numbersSkipped)}));
    const TReportTable gaps = TableOf(report.Tables(), QStringLiteral("Gaps in the board numbers"));
    // The rows are set against a count of numbers, so this holds only while the made-up shift
    // skips single numbers: neighbouring ones would merge into one range, as 2-4 does in the
    // BoardNumberGaps cases.
    ASSERT_EQ(gaps.rows.size(), shift_->numbersSkipped);
    EXPECT_EQ(gaps.rows.first().value(3), QStringLiteral("not in the journal"));
}

TEST_F(MadeUpShiftReport, OneStationsReportIsThatStationsRowAndNamesWhereTheOthersNumbersWent) {
    // The two null times leave the period open at both ends. All stations' runs are still handed
    // over, because the reason for a gap at station-2 can be a number that another station took.
    const TShiftReport report(shift_->runs, {QDateTime(), QDateTime(), QStringLiteral("station-2")},
                              QStringLiteral("made up"));
    const TReportTable boards = TableOf(report.Tables(), QStringLiteral("Boards"));
    // One row for the station and one for All. With a single station chosen the two must hold the
    // same figures.
    ASSERT_EQ(boards.rows.size(), 2);
    // The first cell is left out on both sides, since the label is All here and the expected row
    // was made with an empty one. Seven of the eight compared cells remain.
    EXPECT_EQ(RowOf(boards, QStringLiteral("All")).mid(1, 7),
              ExpectedBoardsRow(QString(), shift_->station.value(QStringLiteral("station-2"))).mid(1));
    bool elsewhere = false;
    // One such gap is enough. Which numbers went to which station is held exactly by the
    // another_stations_number case below.
    for (const TShiftReport::TGap &gap : report.Gaps())
        elsewhere |= gap.why.startsWith(QStringLiteral("taken at station station-"));
    EXPECT_TRUE(elsewhere);
}

TEST_F(MadeUpShiftReport, PdfShowsTheFiguresOnAnA4PageAndItsFirstPageRenders) {
    // Written to a directory set by the build and not to a temporary one, so the PDF is still
    // there to look at after the test.
    const QString out = QStringLiteral(REPORT_OUT_DIR "/made-up-shift.pdf");
    const TShiftReport report(shift_->runs, {}, QStringLiteral("made-up journal of 1,000 runs"));
    QString error;
    ASSERT_TRUE(WriteReportPdf(report, out, &error)) << qPrintable(error);
    QFile pdf(out);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    // GTEST_SKIP returns from the test, so what needs no outside tool, the writing and the file's
    // signature, is checked before it. The search is for pdftotext alone, as pdftoppm comes in the
    // same package.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext and pdftoppm (poppler-utils) absent";
    QProcess text;
    // The layout option keeps the cells of a table row side by side on one line, and the final
    // dash sends the text to standard output.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), out, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    // simplified() turns each stretch of spaces and line ends into one space, so a row can be
    // looked for as its cells joined by single spaces, however wide the columns are set.
    const QString shown = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    const QStringList all = ExpectedBoardsRow(QStringLiteral("All"), shift_->all);
    EXPECT_TRUE(shown.contains(all.join(QLatin1Char(' ')))) << qPrintable(all.join(QLatin1Char(' ')));
    EXPECT_TRUE(shown.contains(QStringLiteral("Failures by ending")));

    QTemporaryDir dir;
    QProcess png;
    // Renders the first page alone, at 50 dots per inch to keep it small. pdftoppm adds the page
    // number to the given prefix, padded to suit the document's page count, hence the pattern in
    // place of a fixed name below.
    png.start(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                          QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("50"),
                                          QStringLiteral("-png"), out, dir.filePath(QStringLiteral("page"))});
    ASSERT_TRUE(png.waitForFinished(60000));
    const QStringList pages = QDir(dir.path()).entryList({QStringLiteral("page*.png")});
    ASSERT_EQ(pages.size(), 1);
    // Its size from the PNG's header (width and height, big-endian, after the signature and chunk head).
    QFile page(dir.filePath(pages.first()));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray head = page.read(24);
    ASSERT_EQ(head.size(), 24);
    // Widened to double so that the division below is not a whole-number one, which would give 1
    // for an A4 page.
    const auto at = [&](int i) { return double(qFromBigEndian<quint32>(head.constData() + i)); };
    // A4 at 50 dots per inch is about 413 by 585 pixels, a ratio near 1.414. One pixel of rounding
    // moves it by about 0.003, inside the tolerance, while a landscape page would give about
    // 0.707.
    EXPECT_NEAR(at(20) / at(16), 297.0 / 210.0, 0.01);  // A4, portrait
}

TEST_F(MadeUpShiftReport, CsvHoldsTheSameTables) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("shift.csv"));
    const TShiftReport report(shift_->runs, {}, QStringLiteral("made up"));
    QString error;
    ASSERT_TRUE(WriteReportCsv(report, out, &error)) << qPrintable(error);
    QFile csv(out);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    for (const TReportTable &table : report.Tables()) {
        // A table is a line with its title, then its header, each ended by CR LF. The first table
        // has no line before it, so the leading line end cannot match there and the second
        // condition takes the title at the start of the file.
        EXPECT_TRUE(text.contains(QStringLiteral("\r\n") + table.title + QStringLiteral("\r\n") +
                                  table.header.join(QLatin1Char(',')) + QStringLiteral("\r\n")) ||
                    text.startsWith(table.title + QStringLiteral("\r\n")))
            << qPrintable(table.title);
    }
    EXPECT_TRUE(text.contains(ExpectedBoardsRow(QStringLiteral("All"), shift_->all).join(QLatin1Char(','))));
}

TEST(ShiftReport, APauseLongerThanTheViewsBreakStillCountsBothHalvesOfThePeriod) {
    TMadeUpShift shift = MakeShift(20, 1);
    // Moving the last ten runs by the same three hours keeps their order. The counts expected for
    // the shift do not depend on the clock, so they still hold; a report that kept only one side
    // of the pause would fall short of them.
    for (qsizetype i = 10; i < shift.runs.size(); ++i)
        shift.runs[i].when = shift.runs[i].when.addSecs(3 * 3600);  // a long pause mid-period
    const TShiftReport report(shift.runs, {}, QStringLiteral("made up"));
    const TReportTable boards = TableOf(report.Tables(), QStringLiteral("Boards"));
    EXPECT_EQ(RowOf(boards, QStringLiteral("station-1")).mid(0, 8),
              ExpectedBoardsRow(QStringLiteral("station-1"), shift.station.value(QStringLiteral("station-1"))));
    EXPECT_EQ(RowOf(boards, QStringLiteral("All")).mid(0, 8), ExpectedBoardsRow(QStringLiteral("All"), shift.all));
}

TEST(ShiftReport, PeriodTakesRunsEndedFromItsStartToBeforeItsEnd) {
    const TMadeUpShift shift = MakeShift(60, 1, 0);
    // The period includes its start and leaves out its end: runs 10 to 19 make ten. Counting the
    // run that ended exactly at the end would make eleven.
    const QDateTime from = shift.runs[10].when, to = shift.runs[20].when;
    const TShiftReport report(shift.runs, {from, to, QString()}, QStringLiteral("made up"));
    EXPECT_EQ(report.Runs(), 10);
    const QStringList numbers = TableOf(report.Tables(), QStringLiteral("Board numbers")).rows.value(0);
    // The numbers before and after the period must not count as skipped: only those between the
    // lowest and highest number of the ten runs matter.
    EXPECT_EQ(numbers.value(3), QStringLiteral("0"));
}

TEST(ShiftReport, AnEmptyPeriodSaysSoInBothDocuments) {
    const TMadeUpShift shift = MakeShift(30, 2);
    // A day after the last run ended, so the journal has runs but the period has none.
    const QDateTime later = shift.runs.last().when.addDays(1);
    const TShiftReport report(shift.runs, {later, later.addDays(1), QString()}, QStringLiteral("made up"));
    EXPECT_TRUE(report.IsEmpty());
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(WriteReportPdf(report, dir.filePath(QStringLiteral("empty.pdf")), &error)) << qPrintable(error);
    ASSERT_TRUE(WriteReportCsv(report, dir.filePath(QStringLiteral("empty.csv")), &error)) << qPrintable(error);
    QFile csv(dir.filePath(QStringLiteral("empty.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().contains("Note,No runs in this period."));
}

TEST(ShiftReport, ALargeJournalShowsItsProgressOnStandardErrorAndASmallOneNothing) {
    QTemporaryDir dir;
    // One run below the threshold, then 20005 runs, enough for two full steps and a remainder.
    for (const int runs : {TShiftReport::kProgressRuns - 1, 2 * TShiftReport::kProgressRuns + 5}) {
        const QString journal = dir.filePath(QStringLiteral("journal-%1.csv").arg(runs));
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text = JournalHeader();
        for (const TJournalEntry &run : MakeShift(runs, 3).runs)
            text += JournalCsvLine(run);
        file.write(text);
        // Closing flushes the journal to disk before RunReport opens it by name.
        file.close();
        std::FILE *err = std::tmpfile();  // a file, not a terminal: whole lines
        ASSERT_EQ(RunReport({journal, {}, {}, {}, dir.filePath(QStringLiteral("out.csv"))}, err), 0);
        // The stream was last written to, and C requires a repositioning before it may be read.
        std::rewind(err);
        QByteArray shown(4096, '\0');
        // Cut to the bytes actually read, so the comparisons below are exact and padding zeros do
        // not take part.
        shown.truncate(qsizetype(std::fread(shown.data(), 1, size_t(shown.size()), err)));
        std::fclose(err);
        if (runs < TShiftReport::kProgressRuns) {
            EXPECT_EQ(shown, QByteArray());
        } else {
            const QByteArray total = QByteArray::number(runs);
            // A line at each full step and one at the end: 10000, 20000, then 20005. The literal
            // figures hold only while kProgressRuns is 10000.
            EXPECT_EQ(shown, "upload: --report: 10000 of " + total + " runs counted\n" + "upload: --report: 20000 of " +
                                 total + " runs counted\n" + "upload: --report: " + total + " of " + total +
                                 " runs counted\n");
        }
    }
}

// ------------------------------------------------------------ board numbers' gaps

struct TGapCase {
    const char *name;
    // Runs as "station:minute:number", minutes after 06:00.
    QStringList runs;
    int fromMinute;  // -1: open
    const char *station;
    const char *gaps;  // "first-last why; ..."
};

class BoardNumberGaps : public ::testing::TestWithParam<TGapCase> {};

TEST_P(BoardNumberGaps, AreTheNumbersNoRunOfThePeriodCarriesWithWhy) {
    const TGapCase &c = GetParam();
    const QDateTime six(QDate(2026, 12, 14), QTime(6, 0));
    QList<TJournalEntry> runs;
    // split() keeps empty parts, so "A:2:" still yields three and parts[2] is an empty serial. The
    // whole text serves as the board's name, which makes each run of a case a different board.
    for (const QString &text : c.runs) {
        const QStringList parts = text.split(QLatin1Char(':'));
        TJournalEntry run;
        run.station = parts[0];
        run.when = six.addSecs(60 * parts[1].toInt());
        run.serial = parts[2];
        run.board = text;
        run.ending = QStringLiteral("success download");
        runs << run;
    }
    // A negative minute becomes a null time, which leaves the start open; 5 becomes 06:05. The end
    // is open in each case.
    const TShiftReport report(
        runs, {c.fromMinute < 0 ? QDateTime() : six.addSecs(60 * c.fromMinute), QDateTime(), QString::fromLatin1(c.station)},
        QStringLiteral("table"));
    QStringList gaps;
    // Gaps are joined in the order given, so a case also fixes that they come in rising order. A
    // case without gaps compares two empty strings.
    for (const TShiftReport::TGap &gap : report.Gaps())
        gaps << QStringLiteral("%1-%2 %3").arg(gap.first).arg(gap.last).arg(gap.why);
    EXPECT_EQ(gaps.join(QStringLiteral("; ")), QString::fromLatin1(c.gaps));
}

// In before_the_period the period starts at 06:05 and holds numbers 1 and 4, so 2 and 3 are
// missing; 3 was carried at 06:01 and gets its own reason, which splits the range. In the huge
// case the limits are 1 and ten to the fifteenth: the gap must come from the two neighbours, as a
// loop over the numbers would not finish in useful time and 32 bits would not hold them.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardNumberGaps,
    ::testing::Values(
        TGapCase{"none", {"A:1:7", "A:2:8", "A:3:9"}, -1, "", ""},
        TGapCase{"one_missing_range", {"A:1:1", "A:2:5"}, -1, "", "2-4 not in the journal"},
        TGapCase{"out_of_order_and_twice", {"A:1:3", "A:2:1", "A:3:3", "A:4:2"}, -1, "", ""},
        TGapCase{"another_stations_number", {"A:1:1", "B:2:3", "A:3:5"}, -1, "A",
                 "2-2 not in the journal; 3-3 taken at station B; 4-4 not in the journal"},
        TGapCase{"before_the_period", {"A:1:3", "A:10:1", "A:11:4"}, 5, "",
                 "2-2 not in the journal; 3-3 taken by a run before the period"},
        TGapCase{"huge_numbers_never_counted_one_by_one", {"A:1:1", "A:2:1000000000000000"}, -1, "",
                 "2-999999999999999 not in the journal"},
        TGapCase{"not_numbers_are_no_numbers", {"A:1:1", "A:2:", "A:3:x", "A:4:2"}, -1, "", ""}),
    [](const ::testing::TestParamInfo<TGapCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ times

struct TTimeCase {
    const char *text;
    // Matters for a date without a time: as the end of a period it means the midnight that closes
    // that day, because a period leaves out its end.
    bool endOfDay;
    bool ok;
    // Compared only when ok is true; the rejected texts leave it empty.
    QDateTime when;
};

class ReportTimes : public ::testing::TestWithParam<TTimeCase> {};

TEST_P(ReportTimes, ReadIso8601InLocalTime) {
    const TTimeCase &c = GetParam();
    QDateTime when;
    ASSERT_EQ(ParseReportTime(QString::fromLatin1(c.text), c.endOfDay, &when), c.ok) << c.text;
    if (c.ok) {
        // QDateTime compares moments and not their written form, so the case in UTC passes
        // whichever time zone the result is expressed in.
        EXPECT_EQ(when, c.when) << c.text << " read as " << qPrintable(when.toString(Qt::ISODate));
    }
}

const QDate kDay(2026, 12, 16);
// The date alone reads as the 16th at 00:00 for a start and the 17th at 00:00 for an end. Once a
// time is given the flag has no effect: 06:30 stays 06:30. Either T or a space may part date and
// time, and a Z makes it UTC. Texts that look like dates but name a 13th month or a 25th hour are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportTimes,
    ::testing::Values(TTimeCase{"2026-12-16", false, true, QDateTime(kDay, QTime(0, 0))},
                      TTimeCase{"2026-12-16", true, true, QDateTime(kDay.addDays(1), QTime(0, 0))},
                      TTimeCase{"2026-12-16T06:30", true, true, QDateTime(kDay, QTime(6, 30))},
                      TTimeCase{"2026-12-16 06:30:15", false, true, QDateTime(kDay, QTime(6, 30, 15))},
                      TTimeCase{"2026-12-16T06:30Z", false, true, QDateTime(kDay, QTime(6, 30), Qt::UTC)},
                      TTimeCase{"16.12.2026", false, false, {}}, TTimeCase{"2026-13-01", false, false, {}},
                      TTimeCase{"2026-12-16T25:00", false, false, {}}, TTimeCase{"yesterday", false, false, {}},
                      TTimeCase{"", false, false, {}}));

}  // namespace

// ------------------------------------------------------------ boards per hour

struct TRateCase {
    const char *name;
    // Runs as "station:start second:seconds:ending status", in the order the journal gives them.
    QStringList runs;
    const char *station;  // whose row: "All" for the line
    // Compared as text, so the rounding to one decimal is part of what is expected.
    const char *perHour;
};

class BoardsPerHour : public ::testing::TestWithParam<TRateCase> {};

// The rate is boards done, failed ones included, over the time from the earliest start to the
// latest end. In a_later_start_ending_first the second run spans seconds 26 to 46 and the first 0
// to 95: two boards in 95 s give 75.8. Starting from the run that ended first would leave 69 s and
// give 104.3.
TEST_P(BoardsPerHour, RunFromTheFirstRunsStartToTheLastRunsEnd) {
    const TRateCase &c = GetParam();
    const QDateTime six(QDate(2026, 12, 14), QTime(6, 0));
    QList<TJournalEntry> runs;
    for (const QString &text : c.runs) {
        const QStringList parts = text.split(QLatin1Char(':'));
        TJournalEntry run;
        run.station = parts[0];
        run.seconds = parts[2].toDouble();
        // The journal's time is the run's end, so the start in the case has the duration added:
        // "A:26:20:6" ends at 06:00:46. The report has to take the duration off again to find the
        // start.
        run.when = six.addMSecs(qint64((parts[1].toDouble() + run.seconds) * 1000));
        run.status = parts[3].toInt();
        run.ending = run.status == 0 ? QStringLiteral("success download") : QStringLiteral("ERROR : Check Sum");
        run.board = text;
        runs << run;
    }
    const TShiftReport report(runs, {}, QStringLiteral("table"));
    // Cell 8 is the rate. Station B alone runs from second 30 to 95, so one board in 65 s gives
    // 55.4, while the line counts from A's start at 0. A span of 30 s is taken as 60 s, which
    // gives 60.0 and not 120.0.
    EXPECT_EQ(RowOf(TableOf(report.Tables(), QStringLiteral("Boards")), QString::fromLatin1(c.station)).value(8),
              QString::fromLatin1(c.perHour));
}

// Two boards in 95 s: 75.8 an hour. A run that began later but ended first
// does not begin the shift.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardsPerHour,
    ::testing::Values(TRateCase{"one_board", {"A:0:95:0"}, "All", "37.9"},
                      TRateCase{"under_a_minute_counts_a_minute", {"A:0:30:0"}, "All", "60.0"},
                      TRateCase{"a_later_start_ending_first", {"A:0:95:0", "A:26:20:6"}, "All", "75.8"},
                      TRateCase{"given_out_of_order", {"A:26:20:6", "A:0:95:0"}, "All", "75.8"},
                      TRateCase{"the_last_end_not_the_last_given", {"A:0:300:0", "A:10:95:0"}, "All", "24.0"},
                      TRateCase{"the_line_from_its_earliest_station", {"A:0:95:0", "B:30:65:0"}, "All", "75.8"},
                      TRateCase{"a_station_from_its_own_start", {"A:0:95:0", "B:30:65:0"}, "B", "55.4"}),
    [](const ::testing::TestParamInfo<TRateCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the worker's words

struct TWordsCase {
    // Needed beside the text, because one text can stand for two endings: "ERROR : Serial Check"
    // has different words under status 3 and status 9.
    int status;
    const char *ending;  // as the program recorded it
    const char *words;   // as the gang view's row says it
};

class FailuresByEnding : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(FailuresByEnding, ShowTheProgramsTextWithTheWordsOfTheGangViewsRow) {
    const TWordsCase &c = GetParam();
    TJournalEntry run;
    run.when = QDateTime(QDate(2026, 12, 14), QTime(6, 0));
    run.status = c.status;
    run.ending = QString::fromLatin1(c.ending);
    run.board = QStringLiteral("board-1");
    // The same run twice, with one board name, must still count as 2: this table counts failed
    // runs and not boards. Both share an ending, so they fall into one row.
    const TShiftReport report({run, run}, {}, QStringLiteral("table"));
    const TReportTable endings = TableOf(report.Tables(), QStringLiteral("Failures by ending"));
    ASSERT_EQ(endings.rows.size(), 1);
    // The program's text must come through unchanged, even an unclosed bracket as in the first
    // case; the gang view's words stand in a cell of their own.
    EXPECT_EQ(endings.rows[0], (QStringList{run.ending, QStringLiteral("2"), QString::fromLatin1(c.words)}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailuresByEnding,
    ::testing::Values(TWordsCase{7, "upload failure (flash write error", "failed: flash write error"},
                      TWordsCase{6, "ERROR : Check Sum", "failed: checksum mismatch"},
                      TWordsCase{5, "Invalid Protocolo", "failed: wrong reply from the loader"},
                      TWordsCase{8, "hangup", "failed: line dropped"},
                      TWordsCase{3, "ERROR : Serial Check", "failed: image or simple.dat unreadable"},
                      TWordsCase{9, "ERROR : Serial Check", "failed: upload error"},
                      TWordsCase{16, "never ended: the board may be half flashed",
                                 "failed: never ended, may be half flashed"}));

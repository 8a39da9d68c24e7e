// How the report reads a large journal: its times by hand, held against Qt's
// own ISO 8601 reader; its CSV lines a piece at a time, cut anywhere; and a
// reading of a period that takes of each run only what the counts need, yet
// gives every table the same as reading each run whole.
#include "JournalTime.h"
#include "MadeUpShift.h"
#include "RunJournal.h"
#include "ShiftReport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <ostream>
#include <string>

namespace {

// ------------------------------------------------------------------ times

struct TTimeCase {
    const char *text;
    bool inForm;  // read by hand; else Qt's reader reads it, whatever it makes of it
};

// GoogleTest finds this by argument-dependent lookup and prints the text itself when a case fails;
// without it the struct would be shown as raw bytes.
void PrintTo(const TTimeCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

// The cases are given no names of their own, since their texts hold colons, signs and blanks that
// a test name may not, so GoogleTest numbers them and PrintTo tells which one failed.
class JournalTimes : public ::testing::TestWithParam<TTimeCase> {};

// Two layers are checked. ReadJournalTimeForm must accept exactly the texts marked as in form and
// agree with Qt on instant and offset; ReadJournalTime must give what Qt gives for every text,
// valid or not.
TEST_P(JournalTimes, ReadAsQtReadsThem) {
    const TTimeCase &c = GetParam();
    const QString text = QString::fromLatin1(c.text);
    const QDateTime qt = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Both overloads fill this one variable, so the values compared below are those of the later,
    // QStringView call; the two kinds of text are each compared in full again through
    // ReadJournalTime.
    TJournalTime time;
    EXPECT_EQ(ReadJournalTimeForm(std::string_view(c.text), &time), c.inForm);
    EXPECT_EQ(ReadJournalTimeForm(QStringView(text), &time), c.inForm);
    if (c.inForm) {
        // A text marked as in form must also be one Qt can read, or there would be no instant and
        // offset to hold the hand reading against.
        ASSERT_TRUE(qt.isValid()) << "Qt reads no time in it";
        EXPECT_EQ(time.utcMs, qt.toMSecsSinceEpoch());
        // The offset is signed seconds east of UTC: "-05:30" must give -19800, and with 06:01:15
        // on the clock the instant is 11:31:15 UTC.
        EXPECT_EQ(time.offsetSeconds, qt.offsetFromUtc());
    }
    // Runs for the texts out of form too, which is where the fallback to Qt's reader is tested,
    // once from wide characters and once from bytes.
    for (const QDateTime &read : {ReadJournalTime(QStringView(text)), ReadJournalTime(std::string_view(c.text))}) {
        ASSERT_EQ(read.isValid(), qt.isValid());
        // With both readings invalid, as for "yesterday", there is no instant or offset to
        // compare, and that agreement is the whole result.
        if (!qt.isValid())
            continue;
        EXPECT_EQ(read.toMSecsSinceEpoch(), qt.toMSecsSinceEpoch());
        // Equal instants are not enough: "Z" and "+00:00" name the same moment but may differ in
        // kind or in how they print, so the spec, the offset and the printed text must match Qt's
        // as well.
        EXPECT_EQ(read.timeSpec(), qt.timeSpec());
        EXPECT_EQ(read.offsetFromUtc(), qt.offsetFromUtc());
        EXPECT_EQ(read.toString(Qt::ISODateWithMs), qt.toString(Qt::ISODateWithMs));
    }
}

// The cases sit on the edges of each range. 29 February is in form in 2000, which divides by 400,
// and in 2024, but not in 1900 or 2026. 1969-12-31T23:59:59.999Z is -1 ms, so a time before the
// epoch must come out negative. Offsets go up to 23:59 and minutes up to 59.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalTimes,
    ::testing::Values(
        // As the journal and the table write them.
        TTimeCase{"2026-12-14T06:01:15Z", true}, TTimeCase{"2026-12-14T06:01:15+01:00", true},
        TTimeCase{"2026-07-14T06:01:15+02:00", true}, TTimeCase{"2026-12-14T06:01:15-05:30", true},
        TTimeCase{"2026-12-14T06:01:15.250Z", true}, TTimeCase{"2026-12-14T06:01:15.999+05:45", true},
        TTimeCase{"2026-12-14T06:01:15+00:00", true}, TTimeCase{"2026-12-14T06:01:15-00:00", true},
        TTimeCase{"2026-12-14T06:01:15+23:59", true}, TTimeCase{"1969-12-31T23:59:59.999Z", true},
        TTimeCase{"2024-02-29T23:59:59Z", true}, TTimeCase{"2000-02-29T00:00:00Z", true},
        TTimeCase{"0001-01-01T00:00:00Z", true}, TTimeCase{"9999-12-31T23:59:59Z", true},
        TTimeCase{"1900-03-01T12:00:00-12:00", true},
        // Out of range: no such day, hour or offset.
        TTimeCase{"2026-02-29T00:00:00Z", false}, TTimeCase{"1900-02-29T00:00:00Z", false},
        TTimeCase{"2026-04-31T00:00:00Z", false}, TTimeCase{"2026-13-01T00:00:00Z", false},
        TTimeCase{"2026-00-10T00:00:00Z", false}, TTimeCase{"0000-01-01T00:00:00Z", false},
        TTimeCase{"2026-12-14T23:60:00Z", false}, TTimeCase{"2026-12-14T23:59:60Z", false},
        TTimeCase{"2026-12-14T24:00:00Z", false}, TTimeCase{"2026-12-14T06:01:15+24:00", false},
        TTimeCase{"2026-12-14T06:01:15+05:60", false},
        // Other forms, for Qt's reader: without an offset (local time), another
        // fraction, a blank, a short offset, a lower-case letter, text around it.
        TTimeCase{"2026-12-14T06:01:15", false}, TTimeCase{"2026-12-14T06:01:15.25Z", false},
        TTimeCase{"2026-12-14T06:01:15.2500Z", false}, TTimeCase{"2026-12-14T06:01:15,250Z", false},
        TTimeCase{"2026-12-14T06:01:15.Z", false}, TTimeCase{"2026-12-14 06:01:15Z", false},
        TTimeCase{"2026-12-14t06:01:15Z", false}, TTimeCase{"2026-12-14T06:01:15z", false},
        TTimeCase{"2026-12-14T06:01:15+0100", false}, TTimeCase{"2026-12-14T06:01:15+01", false},
        TTimeCase{"2026-12-14T06:01:15+1:00", false}, TTimeCase{"2026-12-14T06:01Z", false},
        TTimeCase{" 2026-12-14T06:01:15Z", false}, TTimeCase{"2026-12-14T06:01:15Z ", false},
        TTimeCase{"+2026-12-14T06:01:15Z", false}, TTimeCase{"2026-1-14T06:01:15Z", false},
        TTimeCase{"2026-12-14T06:01:15+01:00Z", false}, TTimeCase{"2026-12-14T06:01:15.-25Z", false},
        TTimeCase{"2026-12-14T06:01:1xZ", false}, TTimeCase{"2026-12-14T06:01:15.12Z", false},
        TTimeCase{"", false}, TTimeCase{"yesterday", false}));

// ------------------------------------------------------------------ CSV lines

struct TLinesCase {
    // Becomes the test's name through the generator below, so it may hold only letters, digits and
    // underscores and must differ from the other cases' names.
    const char *name;
    const char *text;  // after the journal's header
    const char *runs;  // "port|ending|serial" of each run read, "; " between
};

// Every run of a journal's text, as "port|ending|serial".
QString Shown(const QList<TJournalEntry> &runs) {
    // No runs give an empty text, while a run with an empty serial still ends in a bar, so
    // "hangup|" tells a blank number from a run that was not read.
    QStringList shown;
    for (const TJournalEntry &run : runs)
        shown << run.port + QLatin1Char('|') + run.ending + QLatin1Char('|') + run.serial;
    return shown.join(QStringLiteral("; "));
}

void PrintTo(const TLinesCase &c, std::ostream *os) { *os << c.name; }

class JournalLines : public ::testing::TestWithParam<TLinesCase> {};

// Read whole and read a few bytes at a time, every cut of its lines.
TEST_P(JournalLines, ReadTheSameWhereverThePiecesEnd) {
    const TLinesCase &c = GetParam();
    // The header goes first because the columns are taken from it; the case with a second header
    // further down shows that the latest one counts.
    const QByteArray text = JournalHeader() + c.text;
    EXPECT_EQ(Shown(ReadJournal(text)), QString::fromUtf8(c.runs));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing writes out what QFile still buffers; the journal is opened again by its path below
    // and would otherwise miss the end.
    file.close();
    TRunJournal journal(path);
    // Pieces of one byte put a cut between every two bytes, so also inside a CR LF, a doubled
    // quote and a number; sizes such as 3, 7 and 61 let the cuts fall at shifting places along the
    // lines. One journal object serves all the readings, so nothing of one may carry over into the
    // next.
    for (const qint64 piece : {1, 2, 3, 5, 7, 16, 61, 4096}) {
        journal.SetPieceSize(piece);
        // Both choices of fields must give the same port, ending and serial, so these three have
        // to stay among the fields that a counted reading fills.
        for (const TRunFields fields : {TRunFields::Every, TRunFields::Counted}) {
            QList<TJournalEntry> runs;
            QString error;
            // Two invalid times leave the period open at both ends. The runs are gathered by
            // reference and compared right after the call, so each must have been handed over by
            // the time it returns.
            ASSERT_TRUE(journal.ReadPeriodEach(
                QDateTime(), QDateTime(), fields, [](qint64) {}, [&](const TJournalEntry &run) { runs << run; },
                &error))
                << qPrintable(error);
            EXPECT_EQ(Shown(runs), QString::fromUtf8(c.runs)) << "pieces of " << piece;
        }
    }
}

// The arguments are pasted between string literals, so they must be literals themselves, with any
// CSV quotes written into them. The macro makes 17 fields and no line end, so that each case can
// choose CR LF, a bare LF or none.
#define RUN(port, ending, serial) \
    "2026-12-14T06:01:15+01:00," port ",,,fw.bin,ab," ending ",0,95.0,1," serial ",,board-1,,0,0,0"

// An open quote takes line breaks into its field: closed again, it gives one ending of two lines;
// left open, the line never ends, and only serial 4 is read. A field more than the header's 17, or
// only two, makes the line passed over. "0012" is read as 12, while "+5" leaves the serial empty
// but keeps the run.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalLines,
    ::testing::Values(
        TLinesCase{"plain", RUN("/dev/ttyUSB0", "success download", "1000") "\r\n" RUN("/dev/ttyUSB1", "hangup", "") "\n",
                   "/dev/ttyUSB0|success download|1000; /dev/ttyUSB1|hangup|"},
        TLinesCase{"quoted_comma_and_quotes",
                   RUN("\"/dev/tty,odd\"", "\"a \"\"quoted\"\", ending\"", "7") "\r\n",
                   "/dev/tty,odd|a \"quoted\", ending|7"},
        TLinesCase{"line_break_inside_quotes", RUN("p", "\"two\r\nlines\"", "8") "\r\n" RUN("q", "x", "9") "\r\n",
                   "p|two\r\nlines|8; q|x|9"},
        TLinesCase{"text_after_a_closing_quote", RUN("\"ab\"cd", "\"\"", "1") "\r\n", "abcd||1"},
        TLinesCase{"carriage_return_inside_a_line_is_dropped", RUN("/dev/tty\rUSB0", "ok\r\r", "2") "\r\n",
                   "/dev/ttyUSB0|ok|2"},
        TLinesCase{"empty_lines_are_no_runs", "\r\n\n\r\n" RUN("p", "x", "3") "\r\n\r\n", "p|x|3"},
        TLinesCase{"a_torn_last_line_is_not_read", RUN("p", "x", "4") "\r\n" RUN("q", "y", "5"), "p|x|4"},
        TLinesCase{"a_torn_quote_is_not_read", RUN("p", "x", "4") "\r\n" RUN("q", "\"y\r\n", "5") "\r\n", "p|x|4"},
        TLinesCase{"lines_of_other_columns_are_passed_over",
                   "a,b\r\n" RUN("p", "x", "6") ",extra\r\n" RUN("q", "y", "7") "\r\n", "q|y|7"},
        TLinesCase{"a_header_later_names_the_columns_after_it",
                   RUN("p", "x", "1") "\r\ntime,ending,port\r\n2026-12-14T07:00:00Z,hangup,/dev/ttyACM0\r\n",
                   "p|x|1; /dev/ttyACM0|hangup|"},
        TLinesCase{"a_line_without_a_time_is_passed_over",
                   "yesterday,p,,,fw.bin,ab,x,0,95.0,1,1,,b,,0,0,0\r\n" RUN("q", "y", "2") "\r\n", "q|y|2"},
        TLinesCase{"numbers_read_strictly", RUN("p", "x", "0012") "\r\n" RUN("q", "y", "+5") "\r\n",
                   "p|x|12; q|y|"}),
    [](const ::testing::TestParamInfo<TLinesCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ a counted reading

// A made-up line's three stations as one PC's journal, as the benchmark makes
// it, each station's ends written at its own offset.
QByteArray ThreeStationJournal() {
    QByteArray text = JournalHeader();
    // UTC, one hour east and five and a half hours west, in seconds. They go by a run's place in
    // the list: runs 0, 3 and 6 take the first, runs 1, 4 and 7 the second.
    const int offsets[] = {0, 3600, -(5 * 3600 + 1800)};
    int k = 0;
    for (TJournalEntry run : MakeShift(3000, 3).runs) {
        // The station's name moves into the board and the port before it is cleared two lines
        // down; cleared first, the prefixes would be empty, and boards or ports of the same name
        // at two stations would run together.
        run.board = run.station + QLatin1Char('/') + run.board;
        run.port = run.station + QLatin1Char('-') + run.port;
        run.station.clear();
        // Only the way the time is written changes, not the instant, so the runs keep their order
        // in time although their clock readings jump by hours.
        run.when = run.when.toOffsetFromUtc(offsets[k++ % 3]);
        text += JournalCsvLine(run);
    }
    return text;
}

struct TPeriodCase {
    const char *name;
    // With the shift beginning at 06:00, 120 to 300 is the period from 08:00 to 11:00.
    int fromMinute, toMinute;  // after the shift's start; -1: open
};

void PrintTo(const TPeriodCase &c, std::ostream *os) { *os << c.name; }

class CountedReading : public ::testing::TestWithParam<TPeriodCase> {};

// Builds the report twice over the same period, once from the list of whole runs and once by
// adding runs one at a time from a counted reading of the file, then compares the two table by
// table.
TEST_P(CountedReading, GivesEveryTableAsTheRunsReadWhole) {
    const TPeriodCase &c = GetParam();
    // Made once and shared by the cases, as it does not depend on the period; 3000 runs need not
    // be written out again for each.
    static const QByteArray text = ThreeStationJournal();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // The start is taken from a shift of one run, which relies on MakeShift beginning at the same
    // time whatever its counts are.
    const QDateTime begins = MakeShift(1, 1).begins;
    const TReportPeriod period{c.fromMinute < 0 ? QDateTime() : begins.addSecs(60 * c.fromMinute),
                               c.toMinute < 0 ? QDateTime() : begins.addSecs(60 * c.toMinute), QString()};

    const QList<TJournalEntry> whole = ReadJournal(text);
    // Makes sure that no made-up line is lost in writing and reading, before this list serves as
    // the measure for the other.
    ASSERT_EQ(whole.size(), 3000);
    const TShiftReport expected(whole, period, QStringLiteral("journal"));

    TShiftReport report(period, QStringLiteral("journal"));
    QList<TJournalEntry> counted;
    QString error;
    ASSERT_TRUE(TRunJournal(path).ReadPeriodEach(
        period.from, period.to, TRunFields::Counted, [](qint64) {},
        [&](const TJournalEntry &run) {
            counted << run;
            report.Add(run);
        },
        &error))
        << qPrintable(error);
    // Comes after the last Add and before the figures and tables are asked for.
    report.Finish();
    // The counted reading is given the period, yet must still hand over every run, those outside
    // it too; choosing among them is left to the report.
    ASSERT_EQ(counted.size(), whole.size());
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // Instants are compared rather than printed times. The time and the serial have to be
        // right for the runs outside the period as well.
        ASSERT_EQ(counted[i].when.toMSecsSinceEpoch(), whole[i].when.toMSecsSinceEpoch()) << i;
        ASSERT_EQ(counted[i].serial, whole[i].serial) << i;
    }
    // Keeps a case from passing on two reports that agree only because both are empty.
    EXPECT_GT(expected.Runs(), 0);
    EXPECT_EQ(report.Runs(), expected.Runs());
    EXPECT_EQ(report.Title(), expected.Title());
    const QList<TReportTable> tables = report.Tables(), expectedTables = expected.Tables();
    // Must stop the test on a mismatch, as the loop indexes both lists by the same number.
    ASSERT_EQ(tables.size(), expectedTables.size());
    for (qsizetype t = 0; t < tables.size(); ++t) {
        EXPECT_EQ(tables[t].header, expectedTables[t].header) << qPrintable(tables[t].title);
        EXPECT_EQ(tables[t].rows, expectedTables[t].rows) << qPrintable(tables[t].title);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CountedReading,
                         ::testing::Values(TPeriodCase{"every_run", -1, -1}, TPeriodCase{"hours_mid_shift", 120, 300},
                                           TPeriodCase{"from_mid_shift", 400, -1},
                                           TPeriodCase{"to_mid_shift", -1, 200}),
                         [](const ::testing::TestParamInfo<TPeriodCase> &info) { return std::string(info.param.name); });

}  // namespace

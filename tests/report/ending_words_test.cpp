// One ending's text recorded with two statuses is one row of "Failures by
// ending", in the words of the status most of its runs ended with: the same
// in every report, whatever order the counts are kept in.
#include "ShiftReport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct TWordsCase {
    const char *name;
    QList<int> statuses;  // of the failed runs, each with the same text, in the journal's order
    const char *words;
};

void PrintTo(const TWordsCase &c, std::ostream *os) { *os << c.name; }

class OneTextTwoStatuses : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(OneTextTwoStatuses, ShowsTheWordsOfMostOfItsRuns) {
    const TWordsCase &c = GetParam();
    QList<TJournalEntry> runs;
    for (const int status : c.statuses) {
        TJournalEntry run;
        run.when = QDateTime(QDate(2026, 12, 14), QTime(6, 0)).addSecs(60 * runs.size());
        run.status = status;
        run.ending = QStringLiteral("upload failure (flash write error");
        run.board = QStringLiteral("board-%1").arg(runs.size());
        runs << run;
    }
    const TShiftReport report(runs, {}, QStringLiteral("table"));
    for (const TReportTable &table : report.Tables()) {
        if (table.title != QLatin1String("Failures by ending"))
            continue;
        ASSERT_EQ(table.rows.size(), 1);
        EXPECT_EQ(table.rows[0], (QStringList{runs[0].ending, QString::number(runs.size()), QString::fromLatin1(c.words)}));
        return;
    }
    ADD_FAILURE() << "no table of failures by ending";
}

// Status 7 is the flash write error's own; with 5 the text is the program's only.
INSTANTIATE_TEST_SUITE_P(
    Table, OneTextTwoStatuses,
    ::testing::Values(TWordsCase{"most_its_own", {5, 7, 7, 7}, "failed: flash write error"},
                      TWordsCase{"most_another", {7, 5, 5}, "failed: upload failure (flash write error"},
                      TWordsCase{"as_many_the_lower_status", {7, 5}, "failed: upload failure (flash write error"},
                      TWordsCase{"as_many_given_the_other_way", {5, 7}, "failed: upload failure (flash write error"},
                      TWordsCase{"three_statuses", {9, 7, 9, 7, 5, 7}, "failed: flash write error"}),
    [](const ::testing::TestParamInfo<TWordsCase> &info) { return std::string(info.param.name); });

}  // namespace

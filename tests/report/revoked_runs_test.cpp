// The runs of a period that ended while their image's approval was
// withdrawn: listed by the revocation in force when each ended, from the
// production line's approvals as they came.
#include "ShiftReport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The minutes in the cases count from here: minute 31 is 06:31 and minute 60 is 07:00 on this day,
// as the expected texts spell out.
const QDateTime kSix(QDate(2026, 12, 14), QTime(6, 0));
const QString kImage = QStringLiteral("aa11"), kOther = QStringLiteral("bb22");

struct TRevokedCase {
    const char *name;
    // The approvals table as "action:image:minute", oldest first; minutes after 06:00.
    QStringList history;
    // Runs as "image:minute:status:number", in the order the journal gives them.
    QStringList runs;
    int fromMinute;  // -1: open
    // Each listed revocation as "revoked at|runs|passed|numbers|first run|last run".
    QStringList listed;
};

void PrintTo(const TRevokedCase &c, std::ostream *os) { *os << c.name; }

class RunsAfterARevocation : public ::testing::TestWithParam<TRevokedCase> {};

// Turns the short texts of a case into approvals and runs, feeds them to a report without any
// database, and reduces the rows of the one table of interest to short texts again.
TEST_P(RunsAfterARevocation, AreListedByTheRevocationInForceWhenTheyEnded) {
    const TRevokedCase &c = GetParam();
    QList<TApprovalRow> history;
    for (const QString &text : c.history) {
        const QStringList parts = text.split(QLatin1Char(':'));
        TApprovalRow row;
        row.action = parts[0];
        // "A" is the first image, and any other letter the second.
        row.sha256 = parts[1] == QLatin1String("A") ? kImage : kOther;
        row.image = QStringLiteral("fw.bin");
        row.madeBy = QStringLiteral("supervisor");
        row.when = kSix.addSecs(60 * parts[2].toInt());
        row.madeAt = row.when.toString(QStringLiteral("HH:mm"));
        history << row;
    }
    // The end of the period stays open in every case; only the start is varied.
    TShiftReport report({c.fromMinute < 0 ? QDateTime() : kSix.addSecs(60 * c.fromMinute), QDateTime(), QString()},
                        QStringLiteral("table"));
    // The history is given before the first run is added, and Finish comes after the last.
    report.SetApprovalHistory(history);
    int board = 0;
    for (const QString &text : c.runs) {
        const QStringList parts = text.split(QLatin1Char(':'));
        TJournalEntry run;
        run.sha256 = parts[0] == QLatin1String("A") ? kImage : kOther;
        run.image = QStringLiteral("fw.bin");
        run.when = kSix.addSecs(60 * parts[1].toInt());
        run.status = parts[2].toInt();
        run.ending = run.status == 0 ? QStringLiteral("success download") : QStringLiteral("ERROR : Check Sum");
        run.serial = parts[3];
        // Each run gets a board of its own, so no run counts as another try at the same board.
        run.board = QStringLiteral("board-%1").arg(board++);
        report.Add(run);
    }
    report.Finish();
    QStringList listed;
    // An empty list alone would not tell a table without rows from a missing one. Once a history
    // is set, the table has to be there even with nothing to list.
    bool found = false;
    for (const TReportTable &table : report.Tables()) {
        if (table.title != QLatin1String("Runs after a revocation"))
            continue;
        found = true;
        for (const QStringList &row : table.rows) {
            EXPECT_EQ(row.value(0), QStringLiteral("fw.bin"));
            // Runs of the second image never belong here, so each listed row must carry the first
            // image's sum.
            EXPECT_EQ(row.value(1), kImage);
            // The third column reads like "by supervisor, 06:30"; the part after the comma gives
            // "06:30", and the remaining columns follow it, joined by bars.
            listed << (QStringList{row.value(2).section(QStringLiteral(", "), 1)} + row.mid(3)).join(QLatin1Char('|'));
        }
    }
    EXPECT_TRUE(found) << "no table of runs after a revocation";
    EXPECT_EQ(listed, c.listed);
}

// A revocation holds from its very instant, so a run at minute 30 is listed under the one made at
// 30, and it ends with the next approval. The runs may come out of order, as at 50 and then 31. A
// revocation at 30 still counts for a period that starts at 50, where only the run at 60 is
// listed. A run without a number counts among the runs but adds nothing to the numbers. Of 21
// numbers, 20 are shown, followed by the total.
INSTANTIATE_TEST_SUITE_P(
    Table, RunsAfterARevocation,
    ::testing::Values(
        TRevokedCase{"approved_throughout", {"approve:A:0"}, {"A:10:0:1", "A:20:0:2"}, -1, {}},
        TRevokedCase{"after_a_revoke",
                     {"approve:A:0", "revoke:A:30"},
                     {"A:10:0:1", "A:31:0:5", "A:40:6:6", "A:50:0:7"},
                     -1,
                     {"06:30|3|2|5, 6, 7|2026-12-14 06:31|2026-12-14 06:50"}},
        TRevokedCase{"from_the_revocations_instant", {"approve:A:0", "revoke:A:30"}, {"A:30:0:5"}, -1,
                     {"06:30|1|1|5|2026-12-14 06:30|2026-12-14 06:30"}},
        TRevokedCase{"until_approved_again",
                     {"approve:A:0", "revoke:A:30", "approve:A:45"},
                     {"A:50:0:9", "A:31:0:8"},
                     -1,
                     {"06:30|1|1|8|2026-12-14 06:31|2026-12-14 06:31"}},
        TRevokedCase{"each_revocation_its_own",
                     {"approve:A:0", "revoke:A:10", "approve:A:20", "revoke:A:30"},
                     {"A:15:0:1", "A:25:0:2", "A:35:0:3", "A:36:6:"},
                     -1,
                     {"06:10|1|1|1|2026-12-14 06:15|2026-12-14 06:15",
                      "06:30|2|1|3|2026-12-14 06:35|2026-12-14 06:36"}},
        TRevokedCase{"another_images_revocation", {"approve:A:0", "approve:B:0", "revoke:B:5"}, {"A:10:0:1"}, -1, {}},
        TRevokedCase{"never_approved_is_no_revocation", {}, {"A:10:0:1"}, -1, {}},
        TRevokedCase{"only_the_periods_runs", {"approve:A:0", "revoke:A:30"}, {"A:31:0:1", "A:60:0:2"}, 50,
                     {"06:30|1|1|2|2026-12-14 07:00|2026-12-14 07:00"}},
        TRevokedCase{"many_numbers_shown_in_part",
                     {"revoke:A:0"},
                     {"A:1:0:101", "A:2:0:102", "A:3:0:103", "A:4:0:104", "A:5:0:105", "A:6:0:106", "A:7:0:107",
                      "A:8:0:108", "A:9:0:109", "A:10:0:110", "A:11:0:111", "A:12:0:112", "A:13:0:113",
                      "A:14:0:114", "A:15:0:115", "A:16:0:116", "A:17:0:117", "A:18:0:118", "A:19:0:119",
                      "A:20:0:120", "A:21:0:121"},
                     -1,
                     {"06:00|21|21|101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, "
                      "117, 118, 119, 120 … (21 in all)|2026-12-14 06:01|2026-12-14 06:21"}}),
    [](const ::testing::TestParamInfo<TRevokedCase> &info) { return std::string(info.param.name); });

// A journal of one PC, with no database to approve images, lists none.
TEST(RunsAfterARevocation, AreNoTableWithoutTheProductionLinesApprovals) {
    TJournalEntry run;
    run.when = kSix;
    run.sha256 = kImage;
    run.ending = QStringLiteral("success download");
    // No approval history is set on this report, and then the table must be left out altogether
    // rather than stand there empty, which would read as though no run had followed a revocation.
    const TShiftReport report({run}, {}, QStringLiteral("journal"));
    for (const TReportTable &table : report.Tables())
        EXPECT_NE(table.title, QStringLiteral("Runs after a revocation"));
}

}  // namespace

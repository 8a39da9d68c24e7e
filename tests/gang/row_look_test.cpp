// What a gang row shows of its run, and the notices above the rows, worked
// out from plain data: no window, no child run.
#include "Endings.h"
#include "GangNotices.h"
#include "RowLook.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

#include <cstdlib>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int kChecksum = 6;  // "ERROR : Check Sum"
constexpr int kTimedOut = 10;  // "--timeout ran out"

TRowFacts Ended(TGangRun::TState state, int status, const char *text) {
    TRowFacts row;
    row.state = state;
    row.ending = RowEndingOf(status, QString::fromLatin1(text));
    row.seconds = 25.93;
    return row;
}

TRowFacts Running(int block = 0, int blocks = 0, qint64 quietMs = 0) {
    TRowFacts row;
    row.state = TGangRun::Running;
    row.block = block;
    row.blocks = blocks;
    row.percent = blocks > 0 ? 100 * block / blocks : 0;
    row.quietMs = quietMs;
    return row;
}

TRowFacts Passed() { return Ended(TGangRun::Passed, 0, "success download"); }
TRowFacts Failed() { return Ended(TGangRun::Failed, kChecksum, "ERROR : Check Sum"); }
TRowFacts Cancelled() { return Ended(TGangRun::Cancelled, ExitCodeOf(TEnding::SigTerm), "ended by signal 15"); }
TRowFacts NoNumber(TEnding why) { return Ended(TGangRun::NotStarted, ExitCodeOf(why), "no number"); }

TRowFacts WithSerial(TRowFacts row) {
    row.serial = QStringLiteral("0042");
    return row;
}
TRowFacts Gone(TRowFacts row) {
    row.present = false;
    return row;
}
TRowFacts Waiting(TRowFacts row) {
    row.waiting = true;
    return row;
}
TRowFacts Job(TRowFacts row, bool imageChanged, bool folderWrong, bool approved) {
    row.job.imageChanged = imageChanged;
    row.job.folderWrong = folderWrong;
    row.job.approved = approved;
    return row;
}

struct StateCase {
    const char *name;
    TRowFacts row;
    const char *state;
    TRowTone tone;
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class RowStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(RowStates, SayTheStateInItsTone) {
    const StateCase &c = GetParam();
    const TRowShown shown = RowShown(c.row);
    EXPECT_EQ(shown.state, QString::fromUtf8(c.state));
    EXPECT_EQ(shown.tone, c.tone);
}

TRowFacts SilentAtTheEnd() {
    TRowFacts row = Ended(TGangRun::Failed, kTimedOut, "--timeout ran out");
    row.silentMsAtEnd = 60900;
    return row;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RowStates,
    ::testing::Values(
        StateCase{"Idle", TRowFacts(), "idle", TRowTone::Plain},
        StateCase{"RunningBeforeTheBlocks", Running(), "running", TRowTone::Running},
        StateCase{"RunningABlock", Running(3, 40), "running, block 3 of 40", TRowTone::Running},
        StateCase{"NumberLeads", WithSerial(Running(3, 40)), "No. 0042: running, block 3 of 40", TRowTone::Running},
        // Quiet up to the limit is still running; at the limit the row says so in a tone of its own.
        StateCase{"QuietUnderTheLimit", Running(3, 40, 9999), "running, block 3 of 40", TRowTone::Running},
        StateCase{"QuietAtTheLimit", Running(3, 40, 10000), "no answer for 10 s", TRowTone::Silent},
        StateCase{"QuietWithANumber", WithSerial(Running(3, 40, 12500)), "No. 0042: no answer for 12 s", TRowTone::Silent},
        StateCase{"Passed", Passed(), "passed", TRowTone::Passed},
        StateCase{"PassedWithANumber", WithSerial(Passed()), "No. 0042: passed", TRowTone::Passed},
        StateCase{"FailedInAWorkersWords", Failed(), "failed: checksum mismatch", TRowTone::Failed},
        StateCase{"FailedSilentTillTheLimit", SilentAtTheEnd(), "failed: no answer for 60 s", TRowTone::Failed},
        StateCase{"Cancelled", Cancelled(), "cancelled", TRowTone::Cancelled},
        StateCase{"CancelledNotFlashed", Ended(TGangRun::Cancelled, 143, "not flashed: cancelled by SIGTERM"),
                  "cancelled, not flashed", TRowTone::Cancelled},
        StateCase{"FailedNotFlashed", WithSerial(Ended(TGangRun::Failed, 4, "not flashed: ERROR : COM Port")),
                  "No. 0042: not flashed: port would not open", TRowTone::Failed},
        // A board that got no number was never touched: neither passed nor failed.
        StateCase{"NumbersUsedUp", NoNumber(TEnding::SerialsUsedUp), "not started: numbers used up", TRowTone::Cancelled},
        StateCase{"NoNumber", NoNumber(TEnding::SerialStore), "not started: no number", TRowTone::Cancelled},
        // A removed row keeps its outcome, muted.
        StateCase{"RemovedPassed", WithSerial(Gone(Passed())), "No. 0042: removed: passed", TRowTone::RemovedPassed},
        StateCase{"RemovedFailed", Gone(Failed()), "removed: failed: checksum mismatch", TRowTone::RemovedFailed},
        StateCase{"RemovedCancelled", Gone(Cancelled()), "removed: cancelled", TRowTone::RemovedCancelled},
        StateCase{"RemovedIdle", Gone(TRowFacts()), "removed: idle", TRowTone::Removed},
        StateCase{"RemovedWithoutANumber", Gone(NoNumber(TEnding::SerialStore)), "removed: not started: no number",
                  TRowTone::Removed},
        StateCase{"RemovedWhileWaiting", Gone(Waiting(TRowFacts())), "removed: idle", TRowTone::Removed},
        // The run goes on until it ends: the row is not removed under it.
        StateCase{"GoneWhileRunning", Gone(Running(3, 40)), "running, block 3 of 40", TRowTone::Running},
        StateCase{"Waiting", Waiting(TRowFacts()), "waiting for Start all (F5)", TRowTone::Plain},
        // Why an idle row does not start, the image's change first.
        StateCase{"IdleImageChanged", Job(TRowFacts(), true, true, false), "idle: the image changed", TRowTone::Plain},
        StateCase{"IdleFolderWrong", Job(TRowFacts(), false, true, false), "idle: the folder is not right",
                  TRowTone::Plain},
        StateCase{"IdleNotApproved", Job(TRowFacts(), false, false, false), "idle: the image is not approved",
                  TRowTone::Plain},
        // Only an idle row says why it waits: an ended one keeps its outcome.
        StateCase{"PassedImageChanged", Job(Passed(), true, false, true), "passed", TRowTone::Passed},
        StateCase{"FailedFolderWrong", Job(Failed(), false, true, true), "failed: checksum mismatch", TRowTone::Failed}),
    [](const auto &info) { return std::string(info.param.name); });

// The state's tooltip is the outcome alone: no number, no "removed", and
// for a board that got no number, the run's own ending too.
TEST(RowLook, StateTooltipIsTheOutcome) {
    EXPECT_EQ(RowShown(WithSerial(Gone(Failed()))).stateToolTip, QStringLiteral("failed: checksum mismatch"));
    EXPECT_EQ(RowShown(WithSerial(Running(3, 40, 20000))).stateToolTip, QStringLiteral("running, block 3 of 40"));
    TRowFacts noNumber = NoNumber(TEnding::SerialStore);
    noNumber.ending = RowEndingOf(ExitCodeOf(TEnding::SerialStore), QStringLiteral("number store unreachable"));
    EXPECT_EQ(RowShown(noNumber).stateToolTip, QStringLiteral("not started: no number (number store unreachable)"));
}

// A passed run's gauge is full; a failed one stays where it stopped and says at which block.
TEST(RowLook, GaugeStopsWhereTheRunStopped) {
    TRowFacts failed = Failed();
    failed.percent = 30;
    failed.block = 12;
    failed.blocks = 40;
    EXPECT_EQ(RowShown(failed).gauge, 30);
    EXPECT_EQ(RowShown(failed).gaugeFormat, QStringLiteral("%p % at block 12 of 40"));
    failed.blocks = 0;  // failed before the blocks began
    EXPECT_EQ(RowShown(failed).gaugeFormat, QStringLiteral("%p %"));
    // A cancelled run, restored from the journal or not, stopped somewhere too.
    TRowFacts cancelled = Cancelled();
    cancelled.percent = 34;
    cancelled.block = 43;
    cancelled.blocks = 125;
    EXPECT_EQ(RowShown(cancelled).gauge, 34);
    EXPECT_EQ(RowShown(cancelled).gaugeFormat, QStringLiteral("%p % at block 43 of 125"));
    cancelled.block = 0;  // before the first block
    EXPECT_EQ(RowShown(cancelled).gaugeFormat, QStringLiteral("%p %"));
    TRowFacts passed = Passed();
    passed.percent = 97;
    EXPECT_EQ(RowShown(passed).gauge, 100);
    EXPECT_EQ(RowShown(passed).gaugeFormat, QStringLiteral("%p %"));
    EXPECT_EQ(RowShown(Running(10, 40)).gauge, 25);
    EXPECT_EQ(RowShown(Running(10, 40)).gaugeFormat, QStringLiteral("%p %"));
}

// An ended run's "Last log line" is its ending (with what the device said
// instead); a running or idle one's is its log's last line. The tooltip is
// always the log's last line.
TEST(RowLook, LastLogLineOfAnEndedRunIsItsEnding) {
    TRowFacts failed = Ended(TGangRun::Failed, 5, "Invalid Protocolo");
    failed.ending.detail = QStringLiteral("STOK after DACO");
    failed.lastLogLine = QStringLiteral("block 12 sent");
    EXPECT_EQ(RowShown(failed).last, QStringLiteral("Invalid Protocolo: STOK after DACO"));
    EXPECT_EQ(RowShown(failed).lastToolTip, QStringLiteral("block 12 sent"));
    TRowFacts passed = Passed();
    passed.lastLogLine = QStringLiteral("done");
    EXPECT_EQ(RowShown(passed).last, QStringLiteral("success download"));
    TRowFacts running = Running(3, 40);
    running.lastLogLine = QStringLiteral("block 3 sent");
    EXPECT_EQ(RowShown(running).last, QStringLiteral("block 3 sent"));
    TRowFacts idle;
    idle.lastLogLine = QStringLiteral("(the journal's last run of this board)");
    EXPECT_EQ(RowShown(idle).last, idle.lastLogLine);
}

TEST(RowLook, TimeAndImageSent) {
    EXPECT_EQ(RowShown(TRowFacts()).time, QString());
    EXPECT_EQ(RowShown(Passed()).time, QStringLiteral("25.9 s"));
    TRowFacts row = Passed();
    EXPECT_EQ(RowShown(row).image, QString());
    EXPECT_EQ(RowShown(row).imageToolTip, QString());
    row.imageSha256 = QStringLiteral("ab12cd34ef5678");
    EXPECT_EQ(RowShown(row).image, QStringLiteral("ab12cd34ef56"));
    EXPECT_EQ(RowShown(row).imageToolTip, QStringLiteral("SHA-256 of the image: ab12cd34ef5678"));
    // With --serial the column still shows the image the line above shows;
    // the image as sent, its number in it, is in the tooltip.
    row.serial = QStringLiteral("1042");
    row.sentSha256 = QStringLiteral("9f8e7d6c5b4a");
    EXPECT_EQ(RowShown(row).image, QStringLiteral("ab12cd34ef56"));
    EXPECT_EQ(RowShown(row).imageToolTip,
              QStringLiteral("SHA-256 of the image: ab12cd34ef5678\nAs sent, No. 1042 written in: 9f8e7d6c5b4a"));
}

// The column and the line above the rows show the same start of the image's SHA-256.
TEST(RowLook, ImageColumnMatchesTheLineAboveTheRows) {
    TJobFolder job;
    job.imageName = QStringLiteral("fw.bin");
    job.sha256 = QStringLiteral("0123456789abcdef0123");
    TRowFacts row = Passed();
    row.imageSha256 = job.sha256;
    row.sentSha256 = QStringLiteral("ffff");
    EXPECT_TRUE(JobNotice(job, 600, TApprovalSeen(), QString()).text.contains(QStringLiteral("<b>") + RowShown(row).image + QStringLiteral("</b>")));
}

TEST(RowLook, StartAndClearFollowTheRowAndTheJob) {
    const struct {
        const char *name;
        TRowFacts row;
        bool canStart, removed;
    } cases[] = {
        {"idle", TRowFacts(), true, false},
        {"failed", Failed(), true, false},
        {"running", Running(), false, false},
        {"gone", Gone(Failed()), false, true},
        {"gone while running", Gone(Running()), false, false},
        {"folder wrong", Job(TRowFacts(), false, true, true), false, false},
        {"not approved", Job(TRowFacts(), false, false, false), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RowShown(c.row).canStart, c.canStart);
        EXPECT_EQ(RowShown(c.row).removed, c.removed);
    }
}

// Passed and failed are the only green and red, read from a distance; a
// removed row is muted but keeps its outcome's hue; plain is the window's.
TEST(RowLook, TonesAreTheirColours) {
    const struct {
        TRowTone tone;
        const char *background, *text;
    } cases[] = {
        {TRowTone::Running, "#d6e6ff", "#000000"},          {TRowTone::Passed, "#1b7a32", "#ffffff"},
        {TRowTone::Failed, "#b01e1e", "#ffffff"},           {TRowTone::Cancelled, "#f7dc7a", "#000000"},
        {TRowTone::Silent, "#f26b00", "#000000"},           {TRowTone::Removed, "#c8c8c8", "#404040"},
        {TRowTone::RemovedPassed, "#b8d8bf", "#1b4d27"},    {TRowTone::RemovedFailed, "#e6b4b4", "#7a1212"},
        {TRowTone::RemovedCancelled, "#ecdca8", "#5a4600"}, {TRowTone::Plain, "#123456", "#654321"},
    };
    const TLook plain{QColor(0x12, 0x34, 0x56), QColor(0x65, 0x43, 0x21)};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.background);
        EXPECT_EQ(LookOf(c.tone, plain).background.name(), QLatin1String(c.background));
        EXPECT_EQ(LookOf(c.tone, plain).text.name(), QLatin1String(c.text));
    }
}

// From two metres: the tones a worker must not mix up differ in lightness as
// well as hue, and a board that has gone is striped, not only paler.
TEST(RowLook, TonesToldApartAtAGlance) {
    const auto lightness = [](TRowTone tone) { return LookOf(tone).background.lightness(); };
    const auto hue = [](TRowTone tone) { return LookOf(tone).background.hslHue(); };
    const std::pair<TRowTone, TRowTone> pairs[] = {
        {TRowTone::Silent, TRowTone::Cancelled},
        {TRowTone::Silent, TRowTone::Failed},
    };
    // Another hue, and another lightness or text colour too.
    for (const auto &[a, b] : pairs) {
        SCOPED_TRACE(int(a) * 100 + int(b));
        EXPECT_GE(std::abs(hue(a) - hue(b)), 15);
        EXPECT_TRUE(std::abs(lightness(a) - lightness(b)) >= 50 || LookOf(a).text != LookOf(b).text);
    }
    EXPECT_GE(std::abs(lightness(TRowTone::Silent) - lightness(TRowTone::Cancelled)), 50);
    const struct {
        TRowTone there, gone;
    } outcomes[] = {{TRowTone::Passed, TRowTone::RemovedPassed},
                    {TRowTone::Failed, TRowTone::RemovedFailed},
                    {TRowTone::Cancelled, TRowTone::RemovedCancelled},
                    {TRowTone::Plain, TRowTone::Removed}};
    for (const auto &o : outcomes) {
        SCOPED_TRACE(int(o.gone));
        EXPECT_EQ(RowBrush(LookOf(o.there)).style(), Qt::SolidPattern);
        const QBrush gone = RowBrush(LookOf(o.gone));
        ASSERT_EQ(gone.style(), Qt::TexturePattern);
        // Broad stripes: the outcome's colour and white, each a good part of the tile.
        const QImage tile = gone.textureImage();
        int coloured = 0;
        for (int x = 0; x < tile.width(); ++x)
            coloured += tile.pixelColor(x, 0) == LookOf(o.gone).background;
        EXPECT_GE(coloured, tile.width() / 3);
        EXPECT_LE(coloured, tile.width() * 2 / 3);
    }
}

// With the line's database back, only the boards still there whose run in
// this view got no number from it start by themselves: they never ran.
TEST(RowLook, BoardsWithoutANumberStartOnceTheDatabaseIsBack) {
    const struct {
        const char *name;
        TRowFacts row;
        bool restored, starts;
    } cases[] = {
        {"no number", NoNumber(TEnding::SerialStore), false, true},
        {"numbers used up", NoNumber(TEnding::SerialsUsedUp), false, false},
        {"no number, gone", Gone(NoNumber(TEnding::SerialStore)), false, false},
        {"no number, from the journal", NoNumber(TEnding::SerialStore), true, false},
        {"failed", Failed(), false, false},
        {"idle", TRowFacts(), false, false},
        {"running", Running(), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StartsWithTheDatabaseBack(c.row, c.restored), c.starts);
    }
    // Whether the answer came from the database or from the station's memory while it was away.
    const std::pair<TApprovalCheck::TVerdict, bool> verdicts[] = {
        {TApprovalCheck::Approved, true},    {TApprovalCheck::NotApproved, true}, {TApprovalCheck::Revoked, true},
        {TApprovalCheck::Refused, true},     {TApprovalCheck::Remembered, false}, {TApprovalCheck::Unreachable, false},
    };
    for (const auto &[verdict, answered] : verdicts) {
        TApprovalCheck check;
        check.verdict = verdict;
        EXPECT_EQ(DatabaseAnswered(check), answered) << int(verdict);
    }
}

// The states' text size: the smallest whose capitals are 24 px tall.
TEST(RowLook, TwoMetrePixelsGiveCapitalsTallEnough) {
    QFont font;
    const int pixels = TwoMetrePixels(font);
    font.setBold(true);
    font.setPixelSize(pixels);
    EXPECT_GE(QFontMetricsF(font).capHeight(), kCapitalPixels);
    font.setPixelSize(pixels - 1);
    EXPECT_LT(QFontMetricsF(font).capHeight(), kCapitalPixels);
}

// ------------------------------------------------- the notices above the rows

TJobFolder Job() {
    TJobFolder job;
    job.imageName = QStringLiteral("fw<2>.bin");
    job.size = 1234567;
    job.sha256 = QStringLiteral("0123456789abcdef0123");
    return job;
}

TEST(JobNotice, TellsTheImageAndTheTimeLimit) {
    const TNotice notice = JobNotice(Job(), 600, TApprovalSeen(), QStringLiteral("run.csv"));
    EXPECT_EQ(notice.text, QStringLiteral("Image: <b>fw&lt;2&gt;.bin</b>, 1,234,567 bytes, SHA-256 <b>0123456789ab</b>…   "
                                          "Each run is cancelled after 10 min."));
    EXPECT_EQ(notice.style, QString());
    EXPECT_EQ(notice.toolTip, QStringLiteral("SHA-256 of the image: 0123456789abcdef0123"));
    EXPECT_TRUE(JobNotice(Job(), 90, TApprovalSeen(), QString()).text.endsWith(QStringLiteral("after 90 s.")));
}

TEST(JobNotice, FolderThatIsNotRightStartsNothing) {
    TJobFolder job;
    job.problem = QStringLiteral("simple.dat: no <image> named");
    const TNotice notice = JobNotice(job, 600, TApprovalSeen(), QString());
    EXPECT_EQ(notice.text, QStringLiteral("No run starts: simple.dat: no &lt;image&gt; named"));
    EXPECT_EQ(notice.style, QLatin1String(kRedBand));
    EXPECT_TRUE(notice.band);
    EXPECT_EQ(notice.toolTip, QString());  // the last image's SHA-256 goes with it
}

TEST(JobNotice, ImageNotApprovedYetIsARedBand) {
    TApprovalSeen approval;
    approval.asked = true;
    approval.approved = false;
    const TNotice notice = JobNotice(Job(), 600, approval, QStringLiteral("postgresql://line/db"));
    EXPECT_EQ(notice.text, QStringLiteral("No run starts: asking the line's database whether the image (SHA-256 "
                                          "0123456789abcdef0123) is approved"));
    EXPECT_TRUE(notice.style.startsWith(QStringLiteral("background: #b01e1e;"))) << qPrintable(notice.style);
    // Approved, the image is told as with a CSV journal.
    approval.approved = true;
    approval.sha256 = Job().sha256;
    approval.check.verdict = TApprovalCheck::Approved;
    EXPECT_EQ(JobNotice(Job(), 600, approval, QString()).text, JobNotice(Job(), 600, TApprovalSeen(), QString()).text);
    EXPECT_EQ(JobNotice(Job(), 600, approval, QString()).style, QString());
}

TEST(JobNotice, RememberedApprovalAddsALineOfCaution) {
    TApprovalSeen approval;
    approval.asked = true;
    approval.sha256 = Job().sha256;
    approval.check.verdict = TApprovalCheck::Remembered;
    const TNotice notice = JobNotice(Job(), 600, approval, QStringLiteral("postgresql://line/db"));
    EXPECT_TRUE(notice.text.startsWith(JobNotice(Job(), 600, TApprovalSeen(), QString()).text + QStringLiteral("<br>")))
        << qPrintable(notice.text);
    EXPECT_EQ(notice.style, QLatin1String(kAmberText));
}

TEST(JournalNotice, FileJournalNamesItsFileOrWhyRunsAreNotRecorded) {
    TJournalSeen journal;
    journal.path = QStringLiteral("/line/simple-upload-journal.csv");
    TNotice notice = JournalNotice(journal);
    EXPECT_EQ(notice.text, QStringLiteral("Journal: /line/simple-upload-journal.csv"));
    EXPECT_EQ(notice.style, QString());
    EXPECT_FALSE(notice.toolTip);
    journal.problem = QStringLiteral("cannot write the journal: disk full");
    journal.waiting = 2;
    notice = JournalNotice(journal);
    EXPECT_EQ(notice.text, QStringLiteral("Runs are not being recorded (2 waiting): cannot write the journal: disk full"));
    EXPECT_EQ(notice.style, QLatin1String(kRedBand));
}

TEST(JournalNotice, DatabaseRowsWaitingInTheSpoolAreAnAmberBand) {
    TJournalSeen journal;
    journal.background = true;
    journal.shown = QStringLiteral("postgresql://line/db");
    journal.station = QStringLiteral("bench-3");
    journal.spoolPath = QStringLiteral("/spool/rows");
    TNotice notice = JournalNotice(journal);
    EXPECT_EQ(notice.text, QStringLiteral("Journal: database postgresql://line/db, station bench-3"));
    EXPECT_EQ(notice.style, QString());
    EXPECT_EQ(notice.toolTip, QStringLiteral("Rows wait in /spool/rows"));
    journal.waiting = 3;
    journal.sendProblem = QStringLiteral("postgresql://line/db: cannot connect: connection refused");
    notice = JournalNotice(journal);
    EXPECT_EQ(notice.text, QStringLiteral("3 run(s) wait to be sent to the database postgresql://line/db, station bench-3: "
                                          "cannot connect"));
    EXPECT_TRUE(notice.style.startsWith(QStringLiteral("background: #f0c040;"))) << qPrintable(notice.style);
    EXPECT_EQ(notice.toolTip, QStringLiteral("Rows wait in /spool/rows\n") + journal.sendProblem);
}

// The band names the new image first, then the one the runs are still given.
TEST(ImageChangedNotice, NamesTheNewImageAndTheOneStillSent) {
    TJobFolder now = Job();
    now.sha256 = QStringLiteral("fedcba");
    EXPECT_EQ(ImageChangedNotice(Job(), now),
              QStringLiteral("The image changed: no run starts until you accept it.\nNew: fw<2>.bin, 1,234,567 bytes, "
                             "SHA-256 fedcba\nThe runs send the image above until then: fw<2>.bin, SHA-256 "
                             "0123456789abcdef0123"));
}

// Every notice that stops the runs or puts the record at risk is a band.
TEST(Notices, WarningsAreBands) {
    TApprovalSeen refused;
    refused.asked = true;
    refused.approved = false;
    TJobFolder wrong;
    wrong.problem = QStringLiteral("simple.dat: missing");
    TJournalSeen failing;
    failing.problem = QStringLiteral("disk full");
    TJournalSeen spooled;
    spooled.background = true;
    spooled.waiting = 2;
    TJournalSeen fine;
    const struct {
        const char *name;
        TNotice notice;
        bool band;
    } cases[] = {
        {"image", JobNotice(Job(), 600, TApprovalSeen(), QString()), false},
        {"not approved", JobNotice(Job(), 600, refused, QString()), true},
        {"folder not right", JobNotice(wrong, 600, TApprovalSeen(), QString()), true},
        {"not recorded", JournalNotice(failing), true},
        {"rows wait to be sent", JournalNotice(spooled), true},
        {"journal", JournalNotice(fine), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.notice.band, c.band);
    }
    EXPECT_EQ(BandStyle(kRedBand, 33), QLatin1String(kRedBand) + QStringLiteral("; font-size: 33px"));
}

// Once every board still on the bench has finished, the line above the
// rows and the title say so; a board running, waiting or without a number
// has not finished, and a board taken away is not on the bench.
TEST(BenchNotice, SaysWhenEveryBoardHasFinished) {
    const struct {
        const char *name;
        QList<TRowFacts> rows;
        const char *notice, *title;
    } cases[] = {
        {"empty bench", {}, "", "Line 2 / Station A – Simple upload: several devices"},
        {"all finished", {Passed(), Failed(), Cancelled(), Gone(Running())},
         "All 3 board(s) on the bench have finished: 1 passed, 1 failed, 1 cancelled",
         "All 3 finished – Line 2 / Station A – Simple upload: several devices"},
        {"one running", {Passed(), Running(3, 40)}, "", "Line 2 / Station A – Simple upload: several devices"},
        {"one waiting", {Passed(), Waiting(TRowFacts())}, "", "Line 2 / Station A – Simple upload: several devices"},
        {"one without a number", {Passed(), NoNumber(TEnding::SerialStore)}, "",
         "Line 2 / Station A – Simple upload: several devices"},
        {"passed, one gone idle", {Passed(), Gone(TRowFacts())}, "All 1 board(s) on the bench have finished: 1 passed, 0 failed",
         "All 1 finished – Line 2 / Station A – Simple upload: several devices"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TBench bench = BenchOf(c.rows);
        EXPECT_EQ(BenchDoneNotice(bench), QString::fromUtf8(c.notice));
        EXPECT_EQ(ViewTitle(QStringLiteral("Line 2 / Station A"), bench), QString::fromUtf8(c.title));
    }
}

TEST(WaitingNotice, CountsTheBoards) {
    EXPECT_EQ(WaitingNotice(3), QStringLiteral("3 board(s) were attached when the view opened: they wait for Start all (F5)."));
}

}  // namespace

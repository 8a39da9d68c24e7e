// How a run ends: recorded where it happens, whatever the window shows, and
// never hidden by a line that drops after the device has answered.
#include "Endings.h"
#include "RunRig.h"
#include "RunSignals.h"

#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <map>
#include <set>

namespace {

// ------------------------------------------------------- endings of a run

struct EndingCase {
    const char *name;
    std::function<void(RunRig &)> setUp;
    bool operatorPresent;
    int pollMs;
    TEnding ending;
    std::vector<QString> boxes;
};

void PrintTo(const EndingCase &c, std::ostream *os) { *os << c.name; }

class RunEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(RunEnding, IsRecordedWhereItHappens) {
    const EndingCase &c = GetParam();
    RunRig rig;
    rig.operatorPresent = c.operatorPresent;
    rig.form->PollMs = c.pollMs;
    c.setUp(rig);
    if (c.operatorPresent)
        rig.ClickAt(120000);  // the operator's Cancel, for a run left waiting
    rig.Click();
    EXPECT_EQ(rig.form->LastEnd.ending, c.ending) << EndingText(rig.form->LastEnd.ending);
    EXPECT_EQ(rig.boxes, c.boxes);
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_FALSE(rig.device.IsOpen());
}

// The drop comes 5 ms after the answer: within one pass of the default
// cadence. At once: within the component's chunk gap, so the answer and the
// hang-up reach the window together whatever the cadence.
const auto kEndThenDrop = [](RunRig &r) { r.dropAfterEndMs = 5; };
const auto kEndThenDropAtOnce = [](RunRig &r) { r.dropAfterEndMs = 0; };
const auto kFlashErrorThenDrop = [](RunRig &r) {
    r.endReply = "ERR ";
    r.dropAfterEndMs = 5;
};
const auto kFlashErrorThenDropAtOnce = [](RunRig &r) {
    r.endReply = "ERR ";
    r.dropAfterEndMs = 0;
};
const auto kMismatchThenDrop = [](RunRig &r) {
    r.wrongChecksum = true;
    r.dropAfterChecksumMs = 5;
};
const auto kDropMidBlocks = [](RunRig &r) { r.dropAtBlock = 1; };
const std::vector<QString> kHangUp = {QStringLiteral("hangup")};

INSTANTIATE_TEST_SUITE_P(
    Endings, RunEnding,
    ::testing::Values(
        // A device that resets right after its answer: the answer counts, at
        // either cadence, unattended or in the window.
        EndingCase{"EndThenDropUnattended", kEndThenDrop, false, 100, TEnding::Success, kHangUp},
        EndingCase{"EndThenDropUnattendedQuick", kEndThenDropAtOnce, false, 1, TEnding::Success, kHangUp},
        EndingCase{"EndThenDropInTheWindow", kEndThenDrop, true, 100, TEnding::Success, kHangUp},
        EndingCase{"FlashErrorThenDrop", kFlashErrorThenDrop, false, 100, TEnding::FlashWrite, kHangUp},
        EndingCase{"FlashErrorThenDropQuick", kFlashErrorThenDropAtOnce, false, 1, TEnding::FlashWrite, kHangUp},
        EndingCase{"MismatchThenDrop", kMismatchThenDrop, false, 100, TEnding::Checksum,
                   {QStringLiteral("hangup"), QStringLiteral("ERROR : Check Sum"),
                    QStringLiteral("ERROR : Upload Failure")}},
        // Waiting for bytes that can no longer come.
        EndingCase{"DropMidBlocksUnattended", kDropMidBlocks, false, 100, TEnding::HangUp, kHangUp},
        EndingCase{"DropMidBlocksUnattendedQuick", kDropMidBlocks, false, 1, TEnding::HangUp, kHangUp},
        // In the window the run waits for the operator's Cancel.
        EndingCase{"DropMidBlocksInTheWindow", kDropMidBlocks, true, 100, TEnding::Cancelled, kHangUp},
        EndingCase{"MissingImage", [](RunRig &r) { r.dir.Write("simple.dat", "gone.bin\r\n"); }, false, 100,
                   TEnding::ImageUnreadable, {QStringLiteral("ERROR : Serial Check")}},
        EndingCase{"NoSimpleDat", [](RunRig &r) { QFile::remove(r.dir.Path("simple.dat")); }, false, 100,
                   TEnding::FileError, {QStringLiteral("File Error")}},
        EndingCase{"WrongSize", [](RunRig &r) { r.dir.WriteImage("image.bin", 1000); }, false, 100,
                   TEnding::FileSize, {QStringLiteral("ERROR : File Size is 983040")}},
        EndingCase{"PortRefused", [](RunRig &r) { r.device.openResult = false; }, false, 100, TEnding::Port,
                   {QStringLiteral("ERROR : COM Port")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunEnding, DropWhileWaitingEndsTheUnattendedRunAtOnce) {
    RunRig rig;
    rig.operatorPresent = false;
    rig.dropAtBlock = 1;
    std::vector<std::string> afterHangUp;
    rig.Click();
    const auto hangUp = std::find(rig.timeline.begin(), rig.timeline.end(), "hangup");
    ASSERT_NE(hangUp, rig.timeline.end());
    // Nothing more goes out, and the wait did not sleep on after the drop.
    for (auto it = hangUp; it != rig.timeline.end(); ++it)
        EXPECT_NE(it->rfind("write:", 0), 0u) << *it;
    EXPECT_LE(std::count_if(hangUp, rig.timeline.end(), [](const std::string &e) { return e.rfind("sleep:", 0) == 0; }),
              1);
}

// ------------------------------------------------------ the port's last words

struct ClosingCase {
    const char *name;
    std::function<void(RunRig &)> setUp;
    bool drained;
    std::string lastWrite;
};

void PrintTo(const ClosingCase &c, std::ostream *os) { *os << c.name; }

class Closing : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(Closing, DrainsWhatTheRunQueuedUnlessCancelled) {
    const ClosingCase &c = GetParam();
    RunRig rig;
    rig.operatorPresent = false;
    c.setUp(rig);
    rig.Click();
    std::vector<std::string> tail;
    for (const std::string &e : rig.timeline)
        if (e.rfind("write:", 0) == 0 || e == "drain" || e == "close")
            tail.push_back(e);
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail.back(), "close");
    if (c.drained) {
        EXPECT_EQ(tail[tail.size() - 2], "drain");
        EXPECT_EQ(tail[tail.size() - 3], "write:" + c.lastWrite);
    } else {
        EXPECT_EQ(std::count(tail.begin(), tail.end(), "drain"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Closing,
    ::testing::Values(
        // The "ERR " queued after the mismatch's boxes reaches the device.
        ClosingCase{"ChecksumMismatch", [](RunRig &r) { r.wrongChecksum = true; }, true, "ERR "},
        ClosingCase{"Success", [](RunRig &) {}, true, "END "},
        ClosingCase{"CancelledClosesAtOnce", [](RunRig &r) {
            r.silent = true;
            r.At(1000, [&r] { r.form->RequestCancel(TEnding::SigTerm); });
        }, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------ a cancel before the port is open

struct EarlyCancelCase {
    const char *name;
    bool duringOpen;  // else in the pump that shows the cleared log
    int opens;
};

void PrintTo(const EarlyCancelCase &c, std::ostream *os) { *os << c.name; }

class EarlyCancel : public ::testing::TestWithParam<EarlyCancelCase> {};

TEST_P(EarlyCancel, EndsTheRunBeforeItsFirstByte) {
    const EarlyCancelCase &c = GetParam();
    RunRig rig;
    if (c.duringOpen)
        rig.device.onOpen = [&] { rig.form->RequestCancel(TEnding::SigTerm); };
    else
        rig.At(0, [&] { rig.form->RequestCancel(TEnding::TimedOut); });
    rig.Click();
    EXPECT_TRUE(rig.device.writes.empty());
    EXPECT_EQ(rig.device.opens, c.opens);
    EXPECT_FALSE(rig.device.IsOpen());
    EXPECT_EQ(rig.form->LastEnd.ending, c.duringOpen ? TEnding::SigTerm : TEnding::TimedOut);
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_TRUE(rig.boxes.empty());

    // The request was used up: the next Start runs.
    rig.device.onOpen = nullptr;
    rig.Click();
    EXPECT_EQ(rig.form->LastEnd.ending, TEnding::Success);
}

INSTANTIATE_TEST_SUITE_P(Endings, EarlyCancel,
                         ::testing::Values(EarlyCancelCase{"DuringTheOpen", true, 1},
                                           EarlyCancelCase{"BeforeThePreparation", false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The first ending of a run stands: a late signal does not undo a success,
// and a cancel's reason is not replaced by the cancel it causes.
TEST(RunEnding, FirstEndingStands) {
    RunRig rig;
    rig.Click();
    rig.form->RequestCancel(TEnding::SigTerm);  // idle: kept for the next Start
    EXPECT_EQ(rig.form->LastEnd.ending, TEnding::Success);

    RunRig timed;
    timed.silent = true;
    timed.At(2000, [&] { timed.form->RequestCancel(TEnding::TimedOut); });
    timed.Click();
    EXPECT_EQ(timed.form->LastEnd.ending, TEnding::TimedOut);
    EXPECT_EQ(ExitCodeOf(timed.form->LastEnd.ending), 10);
}

// ------------------------------------------------------------ the exit table
// (its plain values are held in exit_table_test.cpp)

// Each of the four signals cancels a run in progress as Cancel does, and the
// run records that signal: its own status and text.
struct SignalCase {
    const char *name;
    int signo;
    int status;
    const char *text;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class SignalEnding : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalEnding, CancelsTheRunWithItsOwnStatus) {
    const SignalCase &c = GetParam();
    RunRig rig;
    rig.operatorPresent = false;
    rig.silent = true;
    const auto onSignal = CancelRunOnSignal([&rig](TEnding why) { rig.form->RequestCancel(why); });
    rig.At(1000, [&] { onSignal(c.signo); });
    rig.Click();
    EXPECT_EQ(ExitCodeOf(rig.form->LastEnd.ending), c.status);
    EXPECT_EQ(EndingText(rig.form->LastEnd.ending), c.text);
    EXPECT_FALSE(rig.device.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Endings, SignalEnding,
                         ::testing::Values(SignalCase{"HangUp", SIGHUP, 129, "cancelled by SIGHUP"},
                                           SignalCase{"Interrupt", SIGINT, 130, "cancelled by SIGINT"},
                                           SignalCase{"Quit", SIGQUIT, 131, "cancelled by SIGQUIT"},
                                           SignalCase{"Terminate", SIGTERM, 143, "cancelled by SIGTERM"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A list of exit statuses says what the program does: one entry per status,
// naming every text the table gives that status (quoted where the window
// shows it), and no status the program never gives.
void ExpectAgreesWithTheTable(const std::map<QString, QString> &entries, const char *where) {
    SCOPED_TRACE(where);
    std::set<QString> codes;
    for (const TEndingInfo *e = EndingsBegin(); e != EndingsEnd(); ++e) {
        if (e->ending == TEnding::None || e->ending == TEnding::Cancelled)
            continue;
        const QString code = QString::fromStdString(ExitCodeName(*e));
        codes.insert(code);
        const auto entry = entries.find(code);
        ASSERT_NE(entry, entries.end()) << "no entry for " << code.toStdString();
        const QString text = QString::fromLatin1(e->text).replace(QLatin1String("%1"), QLatin1String("N"));
        const QString want = e->shownAs == TShownAs::Nothing ? text : QLatin1Char('"') + text + QLatin1Char('"');
        EXPECT_TRUE(entry->second.contains(want))
            << code.toStdString() << ": " << want.toStdString() << " not in: " << entry->second.toStdString();
    }
    for (const auto &[code, _] : entries)
        EXPECT_TRUE(codes.count(code)) << "lists " << code.toStdString() << ", which the program never gives";
}

QString ReadAll(const char *path) {
    QFile file(QString::fromUtf8(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return QString::fromUtf8(file.readAll());
}

TEST(ExitTable, ReadmeAgreesWithTheTable) {
    const QString text = ReadAll(README_PATH);
    const int header = text.indexOf(QStringLiteral("| exit | ending |"));
    ASSERT_GE(header, 0);
    std::map<QString, QString> rows;
    static const QRegularExpression row(QStringLiteral("^\\| (\\d+(?:\\+N)?) \\| (.*) \\|$"));
    for (const QString &line : text.mid(header).split(QLatin1Char('\n')).mid(2)) {
        const auto m = row.match(line);
        if (!m.hasMatch())
            break;
        rows[m.captured(1)] = m.captured(2);
    }
    ExpectAgreesWithTheTable(rows, "README.md");
}

// The manual page's EXIT STATUS: a .TP entry per status, its tag the status
// in bold, its text as the page reads (roff quotes and escapes undone).
TEST(ExitTable, ManPageAgreesWithTheTable) {
    const QString page = ReadAll(MAN_PAGE_PATH);
    const int start = page.indexOf(QStringLiteral("\n.SH EXIT STATUS\n"));
    ASSERT_GE(start, 0);
    const int end = page.indexOf(QStringLiteral("\n.SH "), start + 1);
    QString section = page.mid(start, end - start);
    section.replace(QLatin1String("\\(lq"), QLatin1String("\""))
        .replace(QLatin1String("\\(rq"), QLatin1String("\""))
        .replace(QLatin1String("\\-"), QLatin1String("-"))
        .remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    std::map<QString, QString> entries;
    static const QRegularExpression tag(QStringLiteral("^\\.B (\\d+(?:\\+N)?)$"));
    const QStringList items = section.split(QStringLiteral("\n.TP\n")).mid(1);
    ASSERT_FALSE(items.isEmpty());
    for (const QString &item : items) {
        const QStringList lines = item.split(QLatin1Char('\n'));
        const auto m = tag.match(lines.first());
        ASSERT_TRUE(m.hasMatch()) << "a tag that is not one status: " << lines.first().toStdString();
        QStringList words;
        for (QString line : lines.mid(1))
            words << line.remove(QRegularExpression(QStringLiteral("^\\.(B|I|BR|IR|RB|RI) ")));
        entries[m.captured(1)] = words.join(QLatin1Char(' '));
    }
    ExpectAgreesWithTheTable(entries, "simple-upload.1");
}

}  // namespace

// Start and Cancel: the run states, the port's opening and closing, and the
// clicks that arrive inside a run's pumps.
#include "RunRig.h"

#include <QCloseEvent>

namespace {

// The rig is only built here, never clicked, so these are the values the window itself starts
// with. Run() stays null until a first Start, so code that asks the form for its run must allow
// for null.
TEST(RunControl, StartsIdleOnComOne) {
    WindowRig rig;
    EXPECT_EQ(rig.form->cbSerialPort->ItemIndex(), 0);
    EXPECT_EQ(rig.form->cbSerialPort->currentText(), "COM1");
    EXPECT_EQ(rig.Gauge(), 0);
    EXPECT_TRUE(rig.Log().isEmpty());
    EXPECT_EQ(rig.form->BitBtn2->Caption(), "Start");
    EXPECT_EQ(rig.form->BitBtn2->Tag, 0);
    EXPECT_EQ(rig.form->Run(), nullptr) << "no run before the first Start";
}

TEST(RunControl, SuccessfulRunEndsIdleWithTheGaugeAtZero) {
    RunRig rig;
    // Click() returns only when the run it started is over, so the checks below can read the end
    // state directly.
    rig.Click();
    EXPECT_TRUE(rig.boxes.empty());
    // On the list, contains() matches a whole log line. The next check joins the lines first, so
    // that it finds the word anywhere inside one.
    EXPECT_TRUE(rig.Log().contains("success download"));
    EXPECT_FALSE(rig.Log().join('|').contains("Packet"));
    EXPECT_EQ(rig.Gauge(), 0);
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_EQ(rig.form->BitBtn2->Tag, 0);
    EXPECT_TRUE(rig.Run().Stopped());
    EXPECT_FALSE(rig.device.IsOpen());
    // The port's ordinal counts from zero like the list's index: COM1 is item 0.
    EXPECT_EQ(rig.device.CommPorts, 0);
    // The gauge passed 90 at the end of the blocks and reached 100 before dropping back.
    const std::vector<int> trail = rig.GaugeTrail();
    EXPECT_NE(std::find(trail.begin(), trail.end(), 90), trail.end());
    // An ASSERT, since the next line steps two back from the end, which a shorter trail does not
    // have.
    ASSERT_GE(trail.size(), 2u);
    EXPECT_EQ(std::vector<int>(trail.end() - 2, trail.end()), (std::vector<int>{100, 0}));
}

TEST(RunControl, PortThatWillNotOpenIsReportedAfterThePreparation) {
    RunRig rig;
    // The image is compressed before the port is tried.
    static int opensAtCompression;
    static ScriptedDevice *device;
    // The lambda below captures nothing and reaches the test through these statics. They outlive
    // the test, so both are set afresh on every pass; otherwise a repeated run would read the last
    // rig's device.
    opensAtCompression = -1;
    device = &rig.device;
    rig.form->Compress = [](const uint8_t *source, int32_t length, uint8_t *out, int32_t *outLength) {
        opensAtCompression = device->opens;
        return TinyCompress(source, length, out, outLength);
    };
    rig.device.openResult = false;
    rig.Click();
    EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : COM Port"});
    // 0 means compression ran before any open. Had it never run, the -1 would still stand; had it
    // run after the attempt, this would be 1.
    EXPECT_EQ(opensAtCompression, 0);
    EXPECT_EQ(rig.device.opens, 1);
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_TRUE(rig.Log().isEmpty());
    // A run whose port never opened does not count as stopped although the button is back at
    // Start, so Stopped() alone does not tell whether the window is idle. Nor is a port closed
    // that did not open.
    EXPECT_FALSE(rig.Run().Stopped());
    EXPECT_EQ(rig.device.closes, 0);
}

TEST(RunControl, PortThatWillNotOpenSaysWhyInTheLogBeforeTheBox) {
    RunRig rig;
    const QString cause = QStringLiteral(
        "cannot open COM1 (/dev/ttyS0): Permission denied - add your user to the dialout group"
        " (sudo usermod -aG dialout $USER) and log in again");
    rig.device.openResult = false;
    rig.device.openError = cause.toStdString();
    QStringList logWhileTheBoxShows;
    // The log is copied while the box is up. Read only after the click, it could not show which of
    // the two came first.
    rig.onBox = [&](const QString &) { logWhileTheBoxShows = rig.Log(); };
    rig.Click();
    EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : COM Port"});
    EXPECT_EQ(logWhileTheBoxShows, QStringList{cause});
    EXPECT_EQ(rig.Log(), QStringList{cause});
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_FALSE(rig.Run().Stopped());

    // The next Start clears it like any log; a port that opens leaves no cause.
    rig.device.openResult = true;
    rig.Click();
    EXPECT_FALSE(rig.Log().contains(cause));
    EXPECT_TRUE(rig.Log().contains("success download"));
}

TEST(RunControl, NoSelectionGivesAnOrdinalThatNamesNoPort) {
    RunRig rig;
    rig.form->cbSerialPort->SetItemIndex(-1);
    rig.device.openResult = false;
    rig.Click();
    // No selection is index -1, which reaches the port as 255, the value of -1 in an unsigned
    // byte.
    EXPECT_EQ(rig.device.CommPorts, 255);
    EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : COM Port"});
}

TEST(RunControl, TypedTextThatIsNoItemGoesToThePortForItsCause) {
    RunRig rig;
    rig.form->cbSerialPort->setEditText("COM9x");
    rig.device.openResult = false;
    rig.Click();
    // Text that matches no item leaves the index at -1, so the ordinal is 255 here too; only
    // PortText still carries what was typed.
    EXPECT_EQ(rig.device.CommPorts, 255);
    EXPECT_EQ(rig.device.PortText, "COM9x");
    EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : COM Port"});
}

TEST(RunControl, FileFailureNeverTouchesThePort) {
    RunRig rig;
    // Without this file the run fails while it prepares, which comes before the port: neither an
    // open nor a close may be counted.
    QFile::remove(rig.dir.Path("simple.dat"));
    rig.Click();
    EXPECT_EQ(rig.boxes, std::vector<QString>{"File Error"});
    EXPECT_EQ(rig.device.opens, 0);
    EXPECT_EQ(rig.device.closes, 0);
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_FALSE(rig.Run().Stopped());
}

TEST(RunControl, CancelEndsTheRunQuietlyAndANewStartWorksAtOnce) {
    RunRig rig;
    rig.silent = true;
    // The limit is raised by the 3,600,000 ms that the silent run is meant to last. The later
    // click must be booked before Click(), which does not return until the run ends.
    rig.runawayMs += 3600 * 1000;
    rig.ClickAt(3600 * 1000);  // no time-out: an hour of silence, then Cancel
    rig.Click();
    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_EQ(rig.Log(), QStringList{"Waing BABO"});
    EXPECT_EQ(rig.Gauge(), 0);
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_TRUE(rig.Run().Stopped());
    EXPECT_EQ(rig.device.closes, 2);  // the Cancel's close, then the run's own, which does nothing
    EXPECT_GE(rig.now, 3600 * 1000);

    rig.silent = false;
    // The cancelled run's writes are dropped, so the second run starts from an empty record.
    rig.device.writes.clear();
    rig.Click();
    EXPECT_TRUE(rig.Log().contains("success download")) << rig.Log().join("|").toStdString();
}

TEST(RunControl, ExceptionInsideARunLeavesItRunningUntilTheNextClick) {
    RunRig rig;
    // Throws at one particular write and answers the others as usual, so the run is already under
    // way with its port open when the exception comes.
    rig.device.onWrite = [&](const Bytes &w) {
        if (S(w) == "NONO")
            throw std::runtime_error("device exploded");
        rig.Answer(w);
    };
    rig.Click();
    EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : Serial Check"});
    // Caption, Tag and port all stay as in a running state, so the next click is taken as Cancel
    // and only the one after it starts a new run.
    EXPECT_EQ(rig.Caption(), "Cancel");
    EXPECT_EQ(rig.form->BitBtn2->Tag, 1);
    EXPECT_FALSE(rig.Run().Stopped());
    EXPECT_TRUE(rig.device.IsOpen());

    rig.Click();  // Cancel
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_FALSE(rig.device.IsOpen());

    // The throwing handler has to go first, or the new run would fail at the same write.
    rig.device.onWrite = [&](const Bytes &w) { rig.Answer(w); };
    rig.device.writes.clear();
    rig.Click();  // a new run
    EXPECT_TRUE(rig.Log().contains("success download"));
}

TEST(RunControl, HangUpAsksToEndOnlyAfterTheBox) {
    RunRig rig;
    rig.silent = true;
    rig.At(500, [&] { rig.device.OnRequestHangup(&rig.device); });
    rig.onBox = [&](const QString &text) {
        EXPECT_EQ(text, "hangup");
        // Checked inside the box: the request to end may not be made yet, while after the click
        // exactly one is counted.
        EXPECT_EQ(rig.terminates, 0);
    };
    rig.ClickAt(10000);
    rig.Click();
    EXPECT_EQ(rig.boxes, std::vector<QString>{"hangup"});
    EXPECT_EQ(rig.terminates, 1);
    // The run went on waiting until the Cancel.
    EXPECT_GE(rig.now, 10000);
    EXPECT_EQ(rig.Caption(), "Start");
}

TEST(RunControl, StartClickedDuringTheOpenEndsInSerialCheck) {
    RunRig rig;
    int nested = 0;
    rig.device.onOpen = [&] {
        // Only the first open clicks. The counter keeps an open made by the nested click from
        // clicking again without end.
        if (nested++ == 0)
            rig.Click();  // the open pumps while its workers start
    };
    rig.Click();
    // The box belongs to the nested click, which finds the port already being opened; the outer
    // run carries on to its success.
    EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : Serial Check"});
    EXPECT_TRUE(rig.Log().contains("success download"));  // the first run went on
    EXPECT_EQ(rig.Caption(), "Start");
}

TEST(RunControl, ClickQueuedBehindCancelRunsAWholeRunInside) {
    RunRig rig;
    rig.expectBlocks = 2;
    rig.silent = true;
    // Both clicks come inside one pump of the first run, so the nested run starts and finishes
    // before the cancelled one gets control back. The checks below then show that the cancelled
    // run's late ending leaves the new run's log and the idle button intact.
    rig.At(1000, [&] {
        rig.Click();  // Cancel
        rig.silent = false;
        rig.device.writes.clear();
        rig.Click();  // Start, nested: a whole run of its own
    });
    rig.Click();
    EXPECT_TRUE(rig.Log().contains("success download"));
    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_EQ(rig.Caption(), "Start");
    EXPECT_TRUE(rig.Run().Stopped());
    EXPECT_FALSE(rig.device.IsOpen());
}

TEST(RunControl, ClosingTheWindowDuringARunWaitsForItsEnd) {
    RunRig rig;
    rig.silent = true;
    // Starts as true, so the check fails if the booked close never happens. close() returns false
    // when the window refuses it.
    bool closed = true;
    rig.At(500, [&] { closed = rig.form->close(); });
    rig.ClickAt(1000);
    rig.Click();
    EXPECT_FALSE(closed);
    // The refused close is not lost: once the Cancel at 1000 has ended the run, one request to end
    // has been made.
    EXPECT_EQ(rig.terminates, 1);
}

// The run tells the port how often it looks, before it opens it, so the
// serial component can hand a quick run each read at once.
class PortCadence : public ::testing::TestWithParam<int> {};

TEST_P(PortCadence, IsTheRunsOwnWhenThePortOpens) {
    RunRig rig;
    rig.form->PollMs = GetParam();
    // Stays -1 if the port is never opened. Reading the cadence inside onOpen catches a value that
    // is set only after opening.
    int atOpen = -1;
    rig.device.onOpen = [&] { atOpen = rig.device.ReaderCadenceMs; };
    rig.Click();
    EXPECT_EQ(rig.form->LastEnd.ending, TEnding::Success);
    EXPECT_EQ(atOpen, GetParam());
}

// Each value becomes a test of its own, with the suffix PollMs100 or PollMs1 in its name.
INSTANTIATE_TEST_SUITE_P(RunControl, PortCadence, ::testing::Values(100, 1),
                         [](const auto &info) { return "PollMs" + std::to_string(info.param); });

}  // namespace

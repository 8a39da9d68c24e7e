// Whole runs of UploadImage against a scripted loader: every ending, with
// what the operator sees and what the device still receives.
#include "EventFormat.h"
#include "FakeRig.h"
#include "GangRun.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <cstring>

namespace {

// The loader's side of a run, one reply per step; an empty reply is silence.
struct Script {
    std::string greeting = "BABO";
    std::string greetingLater;  // said 300 ms after the greeting, as a chunk of its own
    std::string nonoReply = "STPG";
    std::string dacoReply = "REDY";
    std::optional<int32_t> lengthReply;  // default: the length it was sent
    std::optional<int32_t> checksum;     // default: the true sum
    std::string afterLength, afterChecksum;  // said right after those longs
    int64_t checksumMs = 60;                 // after the last block's reply
    std::string endReply = "END ";
    bool silentInBlocks = false;
    int64_t flashMs = 6000;
};

// Steps at which the operator presses Cancel, by what the host last sent.
enum class CancelAt { Never, Greeting, Nono, Daco, Length, Blocks, Checksum, Flash };

struct HandshakeRig : Rig {
    Script script;
    BlockResponder responder;
    CancelAt cancelAt = CancelAt::Never;
    // The step whose answer the device gives and a Cancel follows, cancelLagMs
    // after it arrives (0: in the same pump, after the answer).
    CancelAt cancelAfterAnswer = CancelAt::Never;
    int64_t cancelLagMs = 0;
    size_t writesAtClick = 0;  // what the device had received when the Cancel came
    int32_t lengthSent = 0;
    bool result = false;
    std::string expect;  // what the host's last write was

    explicit HandshakeRig(int32_t compSize = 7000) {
        CompSize = compSize;
        for (int32_t i = 0; i < TFirmwareImage::kBufferSize; ++i)
            CompBuf[i] = static_cast<uint8_t>(i % 13);
    }

    // The host's own sum over what it will send.
    int32_t TrueSum() { return CheckSum(); }

    void Cancel(int64_t afterMs) {
        At(now + afterMs, [this] { Click(); });
    }
    // The answer to `step` is due `dueMs` from now: the Cancel follows it.
    void CancelAfter(CancelAt step, int64_t dueMs) {
        if (cancelAfterAnswer == step)
            At(now + dueMs + cancelLagMs, [this] {
                writesAtClick = device.writes.size();
                Click();
            });
    }

    void OnWrite(const Bytes &w) {
        const std::string text = S(w);
        if (expect == "length" && w.size() == 4) {
            expect = "blocks";
            std::memcpy(&lengthSent, w.data(), 4);
            if (cancelAt == CancelAt::Length)
                return Cancel(1000);
            Bytes reply = LongBytes(script.lengthReply.value_or(lengthSent));
            reply.insert(reply.end(), script.afterLength.begin(), script.afterLength.end());
            device.Say(reply, 30);
            CancelAfter(CancelAt::Length, 30);
            return;
        }
        if (expect == "blocks") {
            if (cancelAt == CancelAt::Blocks && w.size() == 3500)
                return Cancel(1000);
            if (script.silentInBlocks)
                return;
            const size_t before = responder.headers.size();
            responder.Take(*this, w);
            if (before == 0 && responder.headers.size() == 1)
                CancelAfter(CancelAt::Blocks, responder.delayMs);
            const int count = (CompSize + 3499) / 3500;
            if (responder.headers.size() > before && responder.headers.back() == count - 1) {
                expect = "end";
                if (cancelAt == CancelAt::Checksum)
                    return Cancel(5000);
                Bytes reply = LongBytes(script.checksum.value_or(CheckSum()));
                reply.insert(reply.end(), script.afterChecksum.begin(), script.afterChecksum.end());
                device.Say(reply, script.checksumMs);
                CancelAfter(CancelAt::Checksum, script.checksumMs);
            }
            return;
        }
        if (text == "C0FF" && expect.empty()) {
            expect = "nono";
            if (cancelAt == CancelAt::Greeting)
                return Cancel(3000);
            if (!script.greeting.empty())
                device.Say(script.greeting, 20);
            CancelAfter(CancelAt::Greeting, 20);
            if (!script.greetingLater.empty())
                device.Say(script.greetingLater, 320);
        } else if (text == "NONO") {
            expect = "daco";
            if (cancelAt == CancelAt::Nono)
                return Cancel(1000);
            device.Say(script.nonoReply, 20);
            CancelAfter(CancelAt::Nono, 20);
        } else if (text == "DACO") {
            expect = "length";
            if (cancelAt == CancelAt::Daco)
                return Cancel(1000);
            device.Say(script.dacoReply, 20);
            CancelAfter(CancelAt::Daco, 20);
        } else if (text == "END ") {
            if (cancelAt == CancelAt::Flash)
                return Cancel(4000);
            device.Say(script.endReply, script.flashMs);
            CancelAfter(CancelAt::Flash, script.flashMs);
        }
    }

    void Run() {
        device.Open();
        device.onWrite = [this](const Bytes &w) { OnWrite(w); };
        result = UploadImage();
    }

    std::vector<std::string> Tokens() const {
        std::vector<std::string> out;
        for (const Bytes &w : device.writes)
            out.push_back(w.size() == 4 ? S(w) : "<" + std::to_string(w.size()) + ">");
        return out;
    }
    QStringList ProtocolLines() const {
        QStringList out;
        static const QRegularExpression deviceEcho(QStringLiteral("^\\d+: \\["));
        for (const QString &l : Log())
            if (!deviceEcho.match(l).hasMatch())
                out << l;
        return out;
    }
};

TEST(UploadImage, SuccessSpeaksTheWholeSequence) {
    HandshakeRig rig;
    rig.Run();
    EXPECT_TRUE(rig.result);
    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_EQ(rig.Tokens(), (std::vector<std::string>{"C0FF", "C0FF", "C0FF", "NONO", "DACO", std::string("X\x1b\0\0", 4),
                                                "0000", "<3500>", "0001", "<3500>", "END "}));
    EXPECT_EQ(rig.device.writes[5], LongBytes(7000));
    // Three wake-ups a pause apart, before anything is read.
    EXPECT_EQ(rig.device.writeTimes[0], 0);
    EXPECT_EQ(rig.device.writeTimes[1], 100);
    EXPECT_EQ(rig.device.writeTimes[2], 200);
    const QString sum = QString::number(rig.CheckSum(), 16).toUpper();
    EXPECT_EQ(rig.ProtocolLines(),
              (QStringList{"Waing BABO", "Read Size : [7000]",
                           QStringLiteral("COMPARE CHECKSUM : [%1] [%1]").arg(sum), "success download"}));
    // The device's bytes are echoed while the handshake runs, not during the blocks.
    EXPECT_EQ(rig.Log()[1], "0: [BABO]");
    EXPECT_EQ(rig.Log()[2], "4: [STPG]");
    EXPECT_EQ(rig.Log()[3], "8: [REDY]");
    EXPECT_EQ(rig.EchoShown(), 0);
    EXPECT_EQ(rig.Gauge(), 100);
    // The flash write took 6 s: the gauge climbed to 92 on the way.
    const std::vector<int> trail = rig.GaugeTrail();
    EXPECT_NE(std::find(trail.begin(), trail.end(), 92), trail.end());
}

// Each flood row's own figures are held by the ring's tests.
const QString kOverflow = "RECEIVE OVERFLOW";

struct EndingCase {
    const char *name;
    std::function<void(HandshakeRig &)> setUp;
    bool result;
    std::vector<std::string> boxes;
    QStringList lines;               // the run's own lines (not the device's echo)
    std::vector<std::string> tail;   // the last writes the device received
    int32_t echo;
    int gaugeMin, gaugeMax;
};

// The run's line that says what came instead of the expected answer.
bool IsDetail(const QString &line) {
    return line.startsWith("expected ") || line.startsWith("RECEIVE OVERFLOW : ");
}

// Test names and failure messages show the case, not its bytes (which hold heap addresses).
void PrintTo(const EndingCase &c, std::ostream *os) { *os << c.name; }

class Endings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Endings, ReportEachOutcomeAsTheOperatorSeesIt) {
    const EndingCase &c = GetParam();
    HandshakeRig rig;
    c.setUp(rig);
    rig.Run();
    EXPECT_EQ(rig.result, c.result);
    std::vector<std::string> boxes;
    for (const QString &b : rig.boxes)
        boxes.push_back(b.toStdString());
    EXPECT_EQ(boxes, c.boxes);
    QStringList lines = rig.ProtocolLines();
    // The ending's detail is the line that names what came instead, and only that.
    const auto detail = std::find_if(lines.begin(), lines.end(), IsDetail);
    EXPECT_EQ(QString::fromStdString(rig.control.End().detail), detail == lines.end() ? QString() : *detail);
    for (QString &l : lines) {
        if (l.startsWith("COMPARE"))
            l = "COMPARE";
        if (l.startsWith("RECEIVE OVERFLOW : "))
            l = kOverflow;
    }
    EXPECT_EQ(lines, c.lines);
    const std::vector<std::string> tokens = rig.Tokens();
    ASSERT_GE(tokens.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(tokens.end() - static_cast<std::ptrdiff_t>(c.tail.size()), tokens.end()),
              c.tail);
    EXPECT_EQ(rig.EchoShown(), c.echo);
    EXPECT_GE(rig.Gauge(), c.gaugeMin);
    EXPECT_LE(rig.Gauge(), c.gaugeMax);
}

const QStringList kToBlocks = {"Waing BABO", "Read Size : [7000]"};
const QStringList kToCompare = {"Waing BABO", "Read Size : [7000]", "COMPARE"};
// More than the ring keeps, in one chunk, with no greeting or token in it.
const std::string kFlood(5000, '.');
// The device's four-digit answer to a block of the rig's image.
std::string BlockSum(HandshakeRig &r, int index) {
    int sum = 0;
    for (int i = 0; i < 3500; ++i)
        sum += r.CompBuf[index * 3500 + i];
    char digits[8];
    std::snprintf(digits, sizeof digits, "%.4d", sum % 10000);
    return digits;
}

INSTANTIATE_TEST_SUITE_P(
    UploadImage, Endings,
    ::testing::Values(
        EndingCase{"StdaLeadsOnLikeStpg", [](HandshakeRig &r) { r.script.nonoReply = "STDA"; }, true, {},
                   {"Waing BABO", "Read Size : [7000]", "COMPARE", "success download"}, {"<3500>", "END "}, 0, 100, 100},
        EndingCase{"WrongReplyToNono", [](HandshakeRig &r) { r.script.nonoReply = "XXXX"; }, false,
                   {"Invalid Protocolo"},
                   {"Waing BABO", "expected STPG or STDA after NONO, got 'XXXX' (58 58 58 58)"}, {"C0FF", "NONO"}, 1,
                   0, 0},
        EndingCase{"WrongReplyThatDoesNotPrint",
                   [](HandshakeRig &r) { r.script.nonoReply = std::string("S\0\x1b\xff", 4); }, false,
                   {"Invalid Protocolo"}, {"Waing BABO", "expected STPG or STDA after NONO, got 'S...' (53 00 1B FF)"},
                   {"C0FF", "NONO"}, 1, 0, 0},
        EndingCase{"SecondGreetingReadAsTheReply", [](HandshakeRig &r) { r.script.greeting = "BABOBABO"; }, false,
                   {"Invalid Protocolo"},
                   {"Waing BABO", "expected STPG or STDA after NONO, got 'BABO' (42 41 42 4F)"}, {"C0FF", "NONO"}, 1,
                   0, 0},
        EndingCase{"WrongReplyToDaco", [](HandshakeRig &r) { r.script.dacoReply = "STOK"; }, false,
                   {"Invalid Protocolo"}, {"Waing BABO", "expected REDY after DACO, got 'STOK' (53 54 4F 4B)"},
                   {"NONO", "DACO"}, 1, 0, 0},
        EndingCase{"LengthReplyIsLoggedNotJudged", [](HandshakeRig &r) { r.script.lengthReply = -1; }, true, {},
                   {"Waing BABO", "Read Size : [-1]", "COMPARE", "success download"}, {"END "}, 0, 100, 100},
        EndingCase{"ChecksumMismatch", [](HandshakeRig &r) { r.script.checksum = 12345; }, false,
                   {"ERROR : Check Sum", "ERROR : Upload Failure"},
                   {"Waing BABO", "Read Size : [7000]", "COMPARE", "expected the checksum A3FB, the device's is 3039"},
                   {"<3500>", "ERR "}, 0, 90, 90},
        EndingCase{"ChecksumDiffersOnlyAboveBit15", [](HandshakeRig &r) { r.script.checksum = r.TrueSum() + 0x10000; },
                   false, {"ERROR : Check Sum", "ERROR : Upload Failure"},
                   {"Waing BABO", "Read Size : [7000]", "COMPARE", "expected the checksum A3FB, the device's is 1A3FB"},
                   {"<3500>", "ERR "}, 0, 90, 90},
        EndingCase{"ChecksumDiffersOnlyInBit31", [](HandshakeRig &r) { r.script.checksum = r.TrueSum() ^ INT32_MIN; },
                   false, {"ERROR : Check Sum", "ERROR : Upload Failure"},
                   {"Waing BABO", "Read Size : [7000]", "COMPARE", "expected the checksum A3FB, the device's is 8000A3FB"},
                   {"<3500>", "ERR "}, 0, 90, 90},
        EndingCase{"FlashWriteFailure", [](HandshakeRig &r) { r.script.endReply = "ERR "; }, false, {},
                   {"Waing BABO", "Read Size : [7000]", "COMPARE",
                    "expected END after the flash write, got 'ERR ' (45 52 52 20)", "upload failure (flash write error"},
                   {"<3500>", "END "}, 0, 90, 99},
        EndingCase{"EndReplyNeitherEndNorErrIsAFailure", [](HandshakeRig &r) { r.script.endReply = "end "; }, false,
                   {}, {"Waing BABO", "Read Size : [7000]", "COMPARE",
                        "expected END after the flash write, got 'end ' (65 6E 64 20)", "upload failure (flash write error"},
                   {"<3500>", "END "}, 0, 90, 99},
        // A full ring drops the newest bytes: an answer that came before the
        // loss is read and acted on; one that would have to be read from where
        // bytes went missing ends the run.
        EndingCase{"FloodBeforeTheGreetingIsPassedOver",
                   [](HandshakeRig &r) {
                       r.script.greeting = kFlood;
                       r.script.greetingLater = "BABO";
                   },
                   true, {}, {"Waing BABO", "Read Size : [7000]", "COMPARE", "success download"}, {"<3500>", "END "}, 0,
                   100, 100},
        EndingCase{"FloodAfterTheReplyToNono", [](HandshakeRig &r) { r.script.nonoReply = "STPG" + kFlood; }, false,
                   {"Invalid Protocolo"}, {"Waing BABO", kOverflow}, {"NONO", "DACO"}, 1, 0, 0},
        EndingCase{"FloodAfterTheReplyToDaco", [](HandshakeRig &r) { r.script.dacoReply = "REDY" + kFlood; }, false,
                   {"Invalid Protocolo"}, {"Waing BABO", kOverflow}, {"DACO", std::string("X\x1b\0\0", 4)}, 1, 0, 0},
        EndingCase{"FloodAfterTheLengthReply", [](HandshakeRig &r) { r.script.afterLength = kFlood; }, false,
                   {"Invalid Protocolo"}, {"Waing BABO", "Read Size : [7000]", kOverflow}, {"0000", "<3500>"}, 0, 0, 0},
        EndingCase{"FloodAfterTheChecksum",
                   [](HandshakeRig &r) {
                       r.script.afterChecksum = kFlood;
                       r.script.checksumMs = 500;  // after the blocks are over
                   },
                   false, {"Invalid Protocolo"}, {"Waing BABO", "Read Size : [7000]", "COMPARE", kOverflow},
                   {"<3500>", "END "}, 0, 90, 90},
        EndingCase{"ChecksumMismatchThenFlood",
                   [](HandshakeRig &r) {
                       r.script.checksum = 12345;
                       r.script.afterChecksum = kFlood;
                   },
                   false, {"ERROR : Check Sum", "ERROR : Upload Failure"},
                   {"Waing BABO", "Read Size : [7000]", "COMPARE", "expected the checksum A3FB, the device's is 3039"},
                   {"<3500>", "ERR "}, 0, 90, 90},
        EndingCase{"FloodAsABlockReply",
                   [](HandshakeRig &r) {
                       r.responder.reply = [](int, int attempt) -> std::optional<std::string> {
                           if (attempt == 0)
                               return "ERR " + kFlood;
                           return std::nullopt;
                       };
                   },
                   false, {"Invalid Protocolo"},
                   {"Waing BABO", "Read Size : [7000]", "Packet 0 TRANSFER ERROR", kOverflow}, {"0000", "<3500>"}, 0,
                   0, 0},
        EndingCase{"FloodBetweenTwoBlockReplies",
                   [](HandshakeRig &r) {
                       r.responder.reply = [&r](int index, int) -> std::optional<std::string> {
                           if (index == 0)
                               return BlockSum(r, 0) + kFlood;
                           return std::nullopt;
                       };
                   },
                   false, {"Invalid Protocolo"}, {"Waing BABO", "Read Size : [7000]", kOverflow},
                   {"0001", "<3500>"}, 0, 45, 45},
        EndingCase{"EndThenBootTextIsSuccess", [](HandshakeRig &r) { r.script.endReply = "END " + kFlood; }, true,
                   {}, {"Waing BABO", "Read Size : [7000]", "COMPARE", "success download"}, {"<3500>", "END "}, 0, 100,
                   100},
        EndingCase{"FlashErrorThenBootText", [](HandshakeRig &r) { r.script.endReply = "ERR " + kFlood; }, false,
                   {}, {"Waing BABO", "Read Size : [7000]", "COMPARE",
                        "expected END after the flash write, got 'ERR ' (45 52 52 20)", "upload failure (flash write error"},
                   {"<3500>", "END "}, 0, 90, 99},
        EndingCase{"CancelInGreetingSearch", [](HandshakeRig &r) { r.cancelAt = CancelAt::Greeting; }, false, {},
                   {"Waing BABO"}, {"C0FF", "C0FF", "C0FF"}, 1, 0, 0},
        EndingCase{"CancelAwaitingStpg", [](HandshakeRig &r) { r.cancelAt = CancelAt::Nono; }, false, {},
                   {"Waing BABO"}, {"C0FF", "NONO"}, 1, 0, 0},
        EndingCase{"CancelAwaitingRedy", [](HandshakeRig &r) { r.cancelAt = CancelAt::Daco; }, false, {},
                   {"Waing BABO"}, {"NONO", "DACO"}, 1, 0, 0},
        EndingCase{"CancelAwaitingLength", [](HandshakeRig &r) { r.cancelAt = CancelAt::Length; }, false, {},
                   {"Waing BABO"}, {"DACO", std::string("X\x1b\0\0", 4)}, 1, 0, 0},
        EndingCase{"CancelInBlocks", [](HandshakeRig &r) { r.cancelAt = CancelAt::Blocks; }, false, {},
                   kToBlocks, {"0000", "<3500>"}, 0, 0, 0},
        EndingCase{"CancelAwaitingChecksum", [](HandshakeRig &r) { r.cancelAt = CancelAt::Checksum; }, false, {},
                   kToBlocks, {"0001", "<3500>"}, 0, 90, 90},
        EndingCase{"CancelInFlashWait", [](HandshakeRig &r) { r.cancelAt = CancelAt::Flash; }, false, {},
                   kToCompare, {"<3500>", "END "}, 0, 91, 91}),
    [](const ::testing::TestParamInfo<EndingCase> &info) { return info.param.name; });

// A run that ends on the device's answer names it in its `end` event as
// data: the step, what was expected, what came. The gang view reads that
// event back and says what came after what, whatever the step; an answer
// lost to a full ring names its step but nothing that came. The length's
// reply and a block's sum are never wrong replies: the one is only logged,
// the other sent again.
struct WrongReplyCase {
    const char *name;
    std::function<void(HandshakeRig &)> setUp;
    TEnding ending;
    const char *step;  // "": the event names none
    int block;
    std::function<std::string(HandshakeRig &)> expected;
    QByteArray got;           // empty: the event gives none
    const char *reason;       // the gang view's, for a failed run
    std::string lastWrite;    // the last thing the device received
};

void PrintTo(const WrongReplyCase &c, std::ostream *os) { *os << c.name; }

class WrongReplies : public ::testing::TestWithParam<WrongReplyCase> {};

TEST_P(WrongReplies, TheEndEventNamesThemAndTheGangViewSaysWhatCameAfterWhat) {
    const WrongReplyCase &c = GetParam();
    HandshakeRig rig;
    c.setUp(rig);
    rig.Run();
    ASSERT_EQ(rig.control.End().ending, c.ending);
    EXPECT_EQ(rig.Tokens().back(), c.lastWrite);
    // The event as the run writes it, read back from its line.
    const QByteArray line = RunEvents::Line(RunEvents::EndEvent(rig.control.End(), 1.5));
    const QJsonObject end = QJsonDocument::fromJson(line).object();
    namespace Field = RunEvents::Field;
    EXPECT_EQ(end.value(Field::Status).toInt(), ExitCodeOf(c.ending));
    EXPECT_EQ(end.value(Field::Ending).toString().toStdString(), EndingText(c.ending));
    EXPECT_EQ(end.value(Field::Detail).toString().toStdString(), rig.control.End().detail)
        << "the detail's line is as the log has it";
    EXPECT_EQ(end.value(Field::Step).toString(), QLatin1String(c.step));
    if (*c.step) {
        EXPECT_EQ(end.value(Field::Block).toInt(), c.block);
        EXPECT_EQ(end.value(Field::Expected).toString().toStdString(), c.expected(rig));
    }
    EXPECT_EQ(end.value(Field::GotHex).toString(), QString::fromLatin1(c.got.toHex(' ').toUpper()));
    EXPECT_EQ(end.value(Field::Got).toString().toStdString(),
              c.got.isEmpty() ? std::string() : PrintableReply(c.got.toStdString()));
    const TRowEnding row = RowEndingOfEvent(end);
    EXPECT_EQ(row.ending, c.ending);
    EXPECT_EQ(row.reply.got, c.got.toStdString());
    if (c.ending == TEnding::Success)
        EXPECT_EQ(StateOfRun(row), TGangRun::Passed);
    else
        EXPECT_EQ(WorkerReason(row), QString::fromLatin1(c.reason));
}

std::string Fixed(const char *text) { return text; }

INSTANTIATE_TEST_SUITE_P(
    UploadImage, WrongReplies,
    ::testing::Values(
        WrongReplyCase{"ToNono", [](HandshakeRig &r) { r.script.nonoReply = "STOK"; }, TEnding::Protocol, "NONO", 0,
                       [](HandshakeRig &) { return Fixed("STPG or STDA"); }, "STOK",
                       "wrong reply from the loader (STOK after NONO)", "NONO"},
        WrongReplyCase{"ToNonoThatDoesNotPrint",
                       [](HandshakeRig &r) { r.script.nonoReply = std::string("S\0\x1b\xff", 4); }, TEnding::Protocol,
                       "NONO", 0, [](HandshakeRig &) { return Fixed("STPG or STDA"); }, QByteArray("S\0\x1b\xff", 4),
                       "wrong reply from the loader (S... after NONO)", "NONO"},
        WrongReplyCase{"ToDaco", [](HandshakeRig &r) { r.script.dacoReply = "STOK"; }, TEnding::Protocol, "DACO", 0,
                       [](HandshakeRig &) { return Fixed("REDY"); }, "STOK",
                       "wrong reply from the loader (STOK after DACO)", "DACO"},
        WrongReplyCase{"LengthIsOnlyLogged", [](HandshakeRig &r) { r.script.lengthReply = 0x4B4F5453; },
                       TEnding::Success, "", 0, nullptr, {}, "", "END "},
        WrongReplyCase{"LengthLost", [](HandshakeRig &r) { r.script.dacoReply = "REDY" + kFlood; }, TEnding::Protocol,
                       "length", 0, [](HandshakeRig &) { return Fixed("7000"); }, {}, "wrong reply from the loader",
                       std::string("X\x1b\0\0", 4)},
        WrongReplyCase{"BlockSumIsSentAgain",
                       [](HandshakeRig &r) {
                           r.responder.reply = [](int index, int attempt) -> std::optional<std::string> {
                               return index == 0 && attempt == 0 ? std::optional<std::string>("STOK") : std::nullopt;
                           };
                       },
                       TEnding::Success, "", 0, nullptr, {}, "", "END "},
        WrongReplyCase{"BlockSumLost",
                       [](HandshakeRig &r) {
                           r.responder.reply = [&r](int index, int) -> std::optional<std::string> {
                               return index == 0 ? std::optional<std::string>(BlockSum(r, 0) + kFlood) : std::nullopt;
                           };
                       },
                       TEnding::Protocol, "block", 2, [](HandshakeRig &r) { return BlockSum(r, 1); }, {},
                       "wrong reply from the loader", "<3500>"},
        WrongReplyCase{"WholeImageChecksum", [](HandshakeRig &r) { r.script.checksum = 12345; }, TEnding::Checksum,
                       "checksum", 0, [](HandshakeRig &) { return Fixed("A3FB"); }, QByteArray("\x39\x30\0\0", 4),
                       "checksum mismatch", "ERR "},
        WrongReplyCase{"ToEnd", [](HandshakeRig &r) { r.script.endReply = "ERR "; }, TEnding::FlashWrite, "END", 0,
                       [](HandshakeRig &) { return Fixed("END "); }, "ERR ", "flash write error", "END "}),
    [](const ::testing::TestParamInfo<WrongReplyCase> &info) { return info.param.name; });

// A Cancel, a time limit or a signal that comes after the device's answer
// but before the wait looks at the ring again: the wait reads the answer.
// Only the answer to "END " ends the run by itself; every other one would
// need a send after it, and nothing goes out after a cancel.
struct AnswerThenCancelCase {
    const char *name;
    CancelAt step;
    std::string endReply;
    int64_t lagMs;  // from the answer's arrival to the Cancel
    TEnding ending;
    bool result;
    std::string lastWrite;  // the last thing the device received
    int64_t flashMs = 6000;
};

void PrintTo(const AnswerThenCancelCase &c, std::ostream *os) { *os << c.name; }

class AnswerThenCancel : public ::testing::TestWithParam<AnswerThenCancelCase> {};

TEST_P(AnswerThenCancel, TheWaitReadsTheAnswerAndOnlyAFinalOneEndsTheRun) {
    const AnswerThenCancelCase &c = GetParam();
    HandshakeRig rig;
    rig.cancelAfterAnswer = c.step;
    rig.cancelLagMs = c.lagMs;
    rig.script.endReply = c.endReply;
    rig.script.flashMs = c.flashMs;
    rig.Run();
    ASSERT_EQ(rig.clicks.size(), 1u);
    EXPECT_EQ(rig.control.End().ending, c.ending);
    EXPECT_EQ(rig.result, c.result);
    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_EQ(rig.device.writes.size(), rig.writesAtClick) << "sent after the cancel";
    EXPECT_EQ(rig.Tokens().back(), c.lastWrite);
    // The stop is seen within a slice, as before.
    EXPECT_LE(rig.now - rig.clicks[0], 100);
    const QStringList lines = rig.ProtocolLines();
    if (c.ending == TEnding::Success) {
        EXPECT_EQ(lines.back(), "success download");
        EXPECT_EQ(rig.Gauge(), 100);
    } else if (c.ending == TEnding::FlashWrite) {
        EXPECT_EQ(lines.back(), "upload failure (flash write error");
    } else {
        EXPECT_FALSE(lines.contains("success download"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    UploadImage, AnswerThenCancel,
    ::testing::Values(
        AnswerThenCancelCase{"Greeting", CancelAt::Greeting, "END ", 0, TEnding::Cancelled, false, "C0FF"},
        AnswerThenCancelCase{"ReplyToNono", CancelAt::Nono, "END ", 0, TEnding::Cancelled, false, "NONO"},
        AnswerThenCancelCase{"ReplyToDaco", CancelAt::Daco, "END ", 0, TEnding::Cancelled, false, "DACO"},
        AnswerThenCancelCase{"LengthReply", CancelAt::Length, "END ", 0, TEnding::Cancelled, false,
                             std::string("X\x1b\0\0", 4)},
        AnswerThenCancelCase{"BlockReply", CancelAt::Blocks, "END ", 0, TEnding::Cancelled, false, "<3500>"},
        AnswerThenCancelCase{"Checksum", CancelAt::Checksum, "END ", 0, TEnding::Cancelled, false, "<3500>"},
        // The flash-write wait looks every 2.5 s: "END " 6 s after it was
        // asked for, the Cancel half a second later, the next look at 7.6 s.
        AnswerThenCancelCase{"EndBeforeTheNextLook", CancelAt::Flash, "END ", 500, TEnding::Success, true, "END "},
        AnswerThenCancelCase{"EndInTheSamePump", CancelAt::Flash, "END ", 0, TEnding::Success, true, "END "},
        // The pump at 6 s brings the Cancel; "END " comes in while the slice
        // after it sleeps, and is taken in as the stop is seen.
        AnswerThenCancelCase{"EndHandedOverAsTheCancelIsSeen", CancelAt::Flash, "END ", -50, TEnding::Success, true,
                             "END ", 6050},
        AnswerThenCancelCase{"FlashErrorBeforeTheNextLook", CancelAt::Flash, "ERR ", 500, TEnding::FlashWrite, false,
                             "END "}),
    [](const ::testing::TestParamInfo<AnswerThenCancelCase> &info) { return info.param.name; });

TEST(UploadImage, ErrGoesOutOnlyAfterTheFirstBoxIsClosed) {
    HandshakeRig rig;
    rig.script.checksum = 0;
    rig.Run();
    auto pos = [&](const std::string &what) {
        return std::find(rig.timeline.begin(), rig.timeline.end(), what) - rig.timeline.begin();
    };
    EXPECT_LT(pos("box:ERROR : Check Sum"), pos("write:ERR "));
    EXPECT_LT(pos("write:ERR "), pos("box:ERROR : Upload Failure"));
}

TEST(UploadImage, PausesAfterNonoAndTheLengthBeforeTheChecksumAndAfterEnd) {
    // A pause is a sleep that no pump comes before; a wait pumps first. Each
    // reply is due 20 to 60 ms after its request, so a missing pause would
    // only turn into one more wait step and leave the times as they are.
    HandshakeRig rig;
    rig.Run();
    ASSERT_TRUE(rig.result);
    const auto after = [&](const std::string &entry, size_t count) {
        const auto at = std::find(rig.timeline.begin(), rig.timeline.end(), entry);
        EXPECT_NE(at, rig.timeline.end()) << entry;
        const auto from = std::min(at + 1, rig.timeline.end());
        return std::vector<std::string>(from, std::min(from + static_cast<std::ptrdiff_t>(count), rig.timeline.end()));
    };
    using Steps = std::vector<std::string>;
    EXPECT_EQ(after("write:NONO", 2), (Steps{"sleep:100", "pump"}));
    EXPECT_EQ(after("write:DACO", 2), (Steps{"pump", "sleep:100"})) << "no pause after DACO";
    EXPECT_EQ(after("write:" + S(LongBytes(7000)), 2), (Steps{"sleep:100", "pump"}));
    // The flash-write wait's 2.5 s step sleeps in slices, each after a pump.
    EXPECT_EQ(after("write:END ", 5), (Steps{"sleep:100", "pump", "sleep:100", "pump", "sleep:100"}));
    // The checksum came with the last block's reply: after the block loop's
    // last pump, only the pause stands before it is read and "END " goes out.
    const auto end = std::find(rig.timeline.begin(), rig.timeline.end(), "write:END ");
    ASSERT_GE(end - rig.timeline.begin(), 2);
    EXPECT_EQ(Steps(end - 2, end), (Steps{"pump", "sleep:100"}));
}

// The device sees the flash-write wait as before: the ring is looked at once
// per 2.5 s step. Only a Cancel is seen sooner, within one slice of a step.
TEST(UploadImage, FlashWriteWaitLooksOncePerStepAndStopsWithinASlice) {
    HandshakeRig rig;
    rig.Run();
    ASSERT_TRUE(rig.result);
    ASSERT_EQ(rig.Tokens().back(), "END ");
    // "END " is due 6 s after it was asked for: taken at the third look, 7.5 s
    // into the wait that follows the 100 ms pause.
    EXPECT_EQ(rig.now - rig.device.writeTimes.back(), 100 + 3 * 2500);

    HandshakeRig cancelled;
    cancelled.cancelAt = CancelAt::Flash;  // 4 s after "END "
    cancelled.Run();
    EXPECT_FALSE(cancelled.result);
    ASSERT_EQ(cancelled.clicks.size(), 1u);
    EXPECT_LE(cancelled.now - cancelled.clicks[0], 100);
}

TEST(UploadImage, ChecksumsPrintInCapitalHexDeviceFirst) {
    struct Case {
        int32_t device;
        const char *line;
    };
    const Case cases[] = {{255, "COMPARE CHECKSUM : [FF] [FF]"}, {-1, "COMPARE CHECKSUM : [FFFFFFFF] [FF]"}};
    for (const Case &c : cases) {
        HandshakeRig rig(1);
        std::memset(rig.CompBuf.data(), 0, 3500);
        rig.CompBuf[0] = 0xFF;
        rig.script.checksum = c.device;
        rig.Run();
        EXPECT_TRUE(rig.ProtocolLines().contains(c.line)) << c.line;
    }
}

TEST(UploadImage, GreetingAfterChatterAndAPartialOneIsFound) {
    HandshakeRig rig;
    rig.script.greeting = "Boot v1.2\r\nBABABO";
    rig.Run();
    EXPECT_TRUE(rig.result);
    // One try per byte passed over (13 of them); a 1 ms pause only once no
    // more than four stand unread.
    EXPECT_EQ(std::count(rig.sleeps.begin(), rig.sleeps.end(), 1u), 1);
    EXPECT_EQ(rig.Log()[1], "0: [Boot v1.2\r]");
    EXPECT_EQ(rig.Log()[2], "10: [\nBABABO]");
}

// A device that prints before it greets: from the moment the port opens, in
// bursts faster than any line (a USB device hands over 20 KB at once), at
// the line rate while the host is not scheduled. The ring fills while the
// host sends its wake-ups without reading; the greeting search lets the
// oldest text go and finds the greeting that follows, and the device then
// receives the very bytes a device without the text receives.
struct WakeCase {
    const char *name;
    int32_t atOpen;   // bytes already there when the run starts (printed while the port opened)
    int64_t everyMs;  // then a 1024-byte chunk of text every this many ms (0: none)...
    int64_t untilMs;  // ...until this time
    int64_t stallMs;  // the host not scheduled for this long after its first wake-up
    int64_t greetMs;  // when the greeting comes
    int pollMs;
};

void PrintTo(const WakeCase &c, std::ostream *os) { *os << c.name; }

class WakeChattering : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeChattering, FindsTheGreetingWhateverCameFirst) {
    const WakeCase &c = GetParam();
    HandshakeRig plain;
    plain.exchange.SetPollMs(c.pollMs);
    plain.Run();
    ASSERT_TRUE(plain.result);

    HandshakeRig rig;
    rig.exchange.SetPollMs(c.pollMs);
    rig.script.greeting.clear();
    if (c.stallMs > 0) {
        rig.stallFrom = 0;
        rig.stallMs = c.stallMs;
    }
    // 115200 bit/s is 11.52 bytes a millisecond (a chunk every 89 ms); the
    // serial component hands them over 1024 at a time.
    std::string text;
    while (text.size() < 1024)
        text += "app: tick " + std::to_string(text.size()) + "\r\n";
    text.resize(1024);
    for (int32_t sent = 0; sent < c.atOpen; sent += 1024)
        rig.device.Say(text.substr(0, static_cast<size_t>(std::min(1024, c.atOpen - sent))), 0);
    for (int64_t due = c.everyMs; c.everyMs > 0 && due <= c.untilMs; due += c.everyMs)
        rig.device.Say(text, due);
    rig.device.Say("BABO", c.greetMs);
    rig.Run();
    EXPECT_TRUE(rig.result);
    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_GT(rig.exchange.Ring().PassedOver(), 0) << "the ring was never full: the case shows nothing";
    EXPECT_EQ(rig.exchange.Ring().Lost, 0);
    EXPECT_EQ(rig.device.Sent(), plain.device.Sent());
    EXPECT_TRUE(rig.Log().contains("success download"));
}

INSTANTIATE_TEST_SUITE_P(
    UploadImage, WakeChattering,
    ::testing::Values(WakeCase{"FromTheOpen", 1024, 89, 350, 0, 350, 100},
                      WakeCase{"FromTheOpenQuick", 1024, 89, 350, 0, 350, 1},
                      WakeCase{"HostNotScheduled", 0, 89, 1500, 1000, 1500, 100},
                      WakeCase{"HostNotScheduledQuick", 0, 89, 1500, 1000, 1500, 1},
                      WakeCase{"BurstOf20KB", 20000, 0, 0, 0, 0, 100},
                      WakeCase{"BurstOf20KBQuick", 20000, 0, 0, 0, 0, 1},
                      WakeCase{"BurstOf64KB", 65536, 0, 0, 0, 0, 100},
                      WakeCase{"BurstOf200KBQuick", 204800, 0, 0, 0, 0, 1},
                      WakeCase{"ChatterAt50KBps", 0, 20, 400, 0, 400, 100},
                      WakeCase{"ChatterAt200KBpsQuick", 0, 5, 400, 0, 400, 1},
                      WakeCase{"BannerInAHostPause", 0, 89, 712, 1500, 712, 100},
                      WakeCase{"BannerInAHostPauseQuick", 0, 89, 712, 1500, 712, 1}),
    [](const ::testing::TestParamInfo<WakeCase> &info) { return info.param.name; });

// A whole greeting stays however much follows it before the search gets
// there; what follows is an answer's place, so the newest bytes are dropped
// and the reply to NONO, which came after them, is not read.
TEST(UploadImage, TextAfterAGreetingThatCameInABurstIsNotTakenForTheReply) {
    HandshakeRig rig;
    rig.script.greeting = std::string(6000, '.') + "BABO" + std::string(5000, '-');
    rig.Run();
    EXPECT_FALSE(rig.result);
    EXPECT_EQ(rig.boxes, std::vector<QString>{"Invalid Protocolo"});
    // Every dot gave way; of the dashes, those that found no room once the
    // greeting stood first in a full ring.
    EXPECT_EQ(rig.exchange.Ring().PassedOver(), 6000);
    EXPECT_EQ(rig.exchange.Ring().Lost, 6000 + 4 + 5000 - 6000 - 4095);
    EXPECT_EQ(rig.Tokens(), (std::vector<std::string>{"C0FF", "C0FF", "C0FF", "NONO"}));
}

// A device running its application instead of its loader: a backlog of
// chatter with no greeting, taken one byte per 1 ms pause (3 s for these
// 3000 bytes). The operator acts 600 ms into it.
struct ChatterCase {
    const char *name;
    std::function<void(HandshakeRig &)> act;
    std::vector<QString> boxes;
};

void PrintTo(const ChatterCase &c, std::ostream *os) { *os << c.name; }

class Chatter : public ::testing::TestWithParam<ChatterCase> {};

TEST_P(Chatter, GetsThroughTheGreetingSearchWithinAHundredPauses) {
    const ChatterCase &c = GetParam();
    HandshakeRig rig;
    rig.script.greeting = std::string(3000, '.');
    int64_t seenAt = -1;
    rig.At(1000, [&] {  // the search starts at 400, after the first wait step
        seenAt = rig.now;
        c.act(rig);
    });
    rig.ClickAt(5000);  // a hang-up alone does not end the run
    rig.Run();
    EXPECT_FALSE(rig.result);
    EXPECT_GE(seenAt, 1000);
    EXPECT_LE(seenAt, 1100) << "the backlog kept the pump away";
    EXPECT_EQ(rig.boxes, c.boxes);
    EXPECT_EQ(rig.Tokens(), (std::vector<std::string>{"C0FF", "C0FF", "C0FF"}));
}

INSTANTIATE_TEST_SUITE_P(
    UploadImage, Chatter,
    ::testing::Values(ChatterCase{"Cancel", [](HandshakeRig &r) { r.Click(); }, {}},
                      ChatterCase{"HangUp", [](HandshakeRig &r) { r.device.OnRequestHangup(&r.device); }, {"hangup"}}),
    [](const ::testing::TestParamInfo<ChatterCase> &info) { return info.param.name; });

TEST(UploadImage, LongChatterBeforeTheGreetingIsStillPassedOverByteByByte) {
    HandshakeRig rig;
    rig.script.greeting = std::string(2500, '.') + "BABO";
    rig.Run();
    EXPECT_TRUE(rig.result);
    // The backlog is passed over without a pause, pumping every 100 tries;
    // one pause once only the greeting's four bytes are left.
    EXPECT_EQ(std::count(rig.sleeps.begin(), rig.sleeps.end(), 1u), 1);
    EXPECT_GE(std::count(rig.timeline.begin(), rig.timeline.end(), "pump"), 25);
    EXPECT_EQ(rig.Log()[1], QString::fromStdString("0: [" + rig.script.greeting + "]"));
}

// A device that prints pages of boot text before its greeting, at the line's
// full rate (11,520 bytes/s), in the chunks the serial component makes of a
// stream without a pause: the search keeps up and the upload goes on, with
// the very bytes a device without the text receives.
TEST(UploadImage, BootTextAtTheLineRateIsSearchedThrough) {
    HandshakeRig plain;
    plain.Run();
    ASSERT_TRUE(plain.result);
    const Bytes plainSent = plain.device.Sent();

    for (const int bytes : {5000, 16384}) {
        SCOPED_TRACE(bytes);
        HandshakeRig rig;
        rig.script.greeting.clear();  // said below, from the first wake-up on
        std::string text;
        while (static_cast<int>(text.size()) < bytes)
            text += "boot: self test passed, sector map ok\r\n";
        text.resize(static_cast<size_t>(bytes));
        text += "BABO";
        constexpr size_t kChunk = 1024;
        for (size_t at = 0; at < text.size(); at += kChunk) {
            const std::string chunk = text.substr(at, kChunk);
            // A chunk is handed over once its last byte is in: 1000 / 11.52 ms a kilobyte.
            rig.device.Say(chunk, 20 + static_cast<int64_t>((at + chunk.size()) * 1000 / 11520));
        }
        rig.Run();
        EXPECT_TRUE(rig.result);
        EXPECT_TRUE(rig.boxes.empty());
        EXPECT_EQ(rig.exchange.Ring().Overflow, 0);
        EXPECT_EQ(rig.device.Sent(), plainSent);
        EXPECT_TRUE(rig.Log().contains("success download"));
    }
}

TEST(UploadImage, LowerCaseGreetingIsPassedOverUntilCancel) {
    HandshakeRig rig;
    rig.script.greeting = "babo";
    rig.At(20000, [&] { rig.Click(); });
    rig.Run();
    EXPECT_FALSE(rig.result);
    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_EQ(rig.Tokens().back(), "C0FF");
}

// The quick cadence (--poll-ms): the waits look sooner, nothing else changes.
struct CadenceCase {
    const char *name;
    std::function<void(HandshakeRig &)> setUp;
};

void PrintTo(const CadenceCase &c, std::ostream *os) { *os << c.name; }

class Cadence : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(Cadence, QuickRunWritesTheSameBytesAndEndsTheSameWay) {
    // One after the other: a rig takes over the receive ring when it is made.
    HandshakeRig usual;
    GetParam().setUp(usual);
    usual.Run();
    HandshakeRig quick;
    quick.exchange.SetPollMs(1);
    GetParam().setUp(quick);
    quick.Run();
    EXPECT_EQ(quick.device.writes, usual.device.writes);
    EXPECT_EQ(quick.result, usual.result);
    EXPECT_EQ(quick.boxes, usual.boxes);
    // Opens, writes, boxes and closes in the same order; only the pumps and
    // pauses between them differ.
    const auto events = [](const std::vector<std::string> &timeline) {
        std::vector<std::string> out;
        for (const std::string &e : timeline)
            if (e != "pump" && e.rfind("sleep:", 0) != 0)
                out.push_back(e);
        return out;
    };
    EXPECT_EQ(events(quick.timeline), events(usual.timeline));
    EXPECT_EQ(quick.Log(), usual.Log());
    EXPECT_EQ(quick.Gauge(), usual.Gauge());
    // The run's own pauses after its sends stay 100 ms: three wake-ups, NONO,
    // the length, before the checksum read, and END when it goes out.
    const bool endSent = std::count(quick.timeline.begin(), quick.timeline.end(), "write:END ") > 0;
    EXPECT_EQ(std::count(quick.sleeps.begin(), quick.sleeps.end(), 100u), endSent ? 7 : 6);
    EXPECT_EQ(std::count(quick.sleeps.begin(), quick.sleeps.end(), 2500u), 0);
    EXPECT_LT(quick.now, usual.now);
}

INSTANTIATE_TEST_SUITE_P(
    UploadImage, Cadence,
    ::testing::Values(CadenceCase{"Success", [](HandshakeRig &) {}},
                      CadenceCase{"Resends",
                                  [](HandshakeRig &r) {
                                      r.responder.reply = [](int index, int attempt) -> std::optional<std::string> {
                                          if (index == 0 && attempt == 0)
                                              return "ERR ";
                                          if (index == 0 && attempt == 1)
                                              return "9999";
                                          return std::nullopt;
                                      };
                                  }},
                      CadenceCase{"ChecksumMismatch", [](HandshakeRig &r) { r.script.checksum = 1; }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Cadence, FlashWaitStepsTheGaugeEveryTwoAndAHalfSecondsButSeesTheAnswerAtOnce) {
    struct Case {
        int pollMs;
        std::vector<int> trailFrom90;  // the gauge from the end of the blocks on
        int64_t seenAfterMs;           // from the answer's arrival to the run's end
    };
    for (const Case &c : {Case{1, {90, 91, 92, 93, 100}, 1}, Case{100, {90, 91, 92, 93, 94, 100}, 2500}}) {
        SCOPED_TRACE(c.pollMs);
        HandshakeRig rig;
        rig.exchange.SetPollMs(c.pollMs);
        rig.script.flashMs = 7600;
        int64_t endSent = -1;
        int64_t successAt = -1;
        rig.observer.onLine = [&](const QString &line) {
            if (line == QStringLiteral("success download"))
                successAt = rig.now;
        };
        rig.Run();
        for (size_t i = 0; i < rig.device.writes.size(); ++i)
            if (S(rig.device.writes[i]) == "END ")
                endSent = rig.device.writeTimes[i];
        ASSERT_TRUE(rig.result);
        const std::vector<int> trail = rig.GaugeTrail();
        const auto from90 = std::find(trail.begin(), trail.end(), 90);
        EXPECT_EQ(std::vector<int>(from90, trail.end()), c.trailFrom90);
        EXPECT_EQ(successAt - (endSent + rig.script.flashMs), c.seenAfterMs);
    }
}

TEST(Cadence, CancelEndsEveryWaitWithinOneLook) {
    for (CancelAt at : {CancelAt::Greeting, CancelAt::Nono, CancelAt::Daco, CancelAt::Length, CancelAt::Blocks,
                        CancelAt::Checksum, CancelAt::Flash}) {
        SCOPED_TRACE(static_cast<int>(at));
        HandshakeRig rig;
        rig.exchange.SetPollMs(1);
        rig.cancelAt = at;
        rig.Run();
        EXPECT_FALSE(rig.result);
        EXPECT_TRUE(rig.boxes.empty());
        ASSERT_EQ(rig.clicks.size(), 1u);
        EXPECT_LE(rig.now - rig.clicks[0], 1);
    }
}

}  // namespace

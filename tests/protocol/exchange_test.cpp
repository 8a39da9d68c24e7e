// The receive ring, its log, and the token and long primitives.
#include "FakeRig.h"

#include <climits>

namespace {

// The primitives' token or long into `out`, which keeps what it held when
// nothing was read (a long reads 0 then); what the read came to.
TRead ScanToken(Rig &rig, TToken &out) {
    const TTokenRead r = rig.exchange.ScanToken();
    if (r.read == TRead::Answer)
        out = r.token;
    return r.read;
}
TRead ReadToken(Rig &rig, TToken &out) {
    const TTokenRead r = rig.exchange.ReadToken();
    if (r.read == TRead::Answer)
        out = r.token;
    return r.read;
}
TRead ReadEndToken(Rig &rig, TToken &out) {
    const TTokenRead r = rig.exchange.ReadEndToken();
    if (r.read == TRead::Answer)
        out = r.token;
    return r.read;
}
TRead ReadLong(Rig &rig, int32_t &out) {
    const TLongRead r = rig.exchange.ReadLong();
    out = r.value;
    return r.read;
}

// The run has had its greeting, the device's first four bytes: from here on
// the ring keeps answers.
constexpr int32_t kGreeting = 4;
void PastTheGreeting(Rig &rig) {
    rig.device.Say("BABO");
    rig.device.Deliver();
    ASSERT_EQ(rig.exchange.ScanToken().token, "BABO");
    ASSERT_EQ(rig.exchange.Ring().Seeking, 0);
}

struct LogCase {
    const char *name;
    int32_t startCount;
    int32_t echo;
    std::string chunk;
    std::vector<std::string> lines;
};

// Test names and failure messages show the case, not its bytes (which hold heap addresses).
void PrintTo(const LogCase &c, std::ostream *os) { *os << c.name; }

class ReceiveLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(ReceiveLog, LogsLinesAndStoresEveryByte) {
    const LogCase &c = GetParam();
    Rig rig;
    // The device has already sent startCount bytes of text, on no line of their own.
    const std::string before(static_cast<size_t>(c.startCount), '.');
    rig.exchange.ReceiveData(reinterpret_cast<const uint8_t *>(before.data()), static_cast<uint16_t>(before.size()));
    rig.exchange.SetEchoRx(c.echo);
    rig.exchange.ReceiveData(reinterpret_cast<const uint8_t *>(c.chunk.data()),
                             static_cast<uint16_t>(c.chunk.size()));
    QStringList expected;
    for (const std::string &l : c.lines)
        expected << QString::fromLatin1(l.data(), static_cast<int>(l.size()));
    EXPECT_EQ(rig.Log(), expected);
    EXPECT_EQ(rig.exchange.Ring().Count, c.startCount + static_cast<int32_t>(c.chunk.size()));
    for (size_t i = 0; i < c.chunk.size(); ++i)
        EXPECT_EQ(rig.exchange.Ring().Buf[(c.startCount + i) % 4095], static_cast<uint8_t>(c.chunk[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ReceiveLog,
    ::testing::Values(
        LogCase{"OkCrLfQuiet", 0, 0, "OK\r\n", {"0: [OK\r]"}},
        LogCase{"OkCrLfEcho", 0, 1, "OK\r\n", {"0: [OK\r]", "3: [\n]"}},
        LogCase{"LoneLineFeedQuiet", 7, 0, "\n", {"7: []"}},
        LogCase{"LoneLineFeedEcho", 7, 1, "\n", {"7: []", "7: [\n]"}},
        LogCase{"LineFeedMidChunkEcho", 10, 1, "AB\nCD", {"10: [AB]", "12: [\nCD]"}},
        LogCase{"NoLineFeedQuiet", 0, 0, "BABO", {}},
        LogCase{"ZeroAndCrAreCharacters", 3, 1, std::string("\0\rA", 3), {std::string("3: [\0\rA]", 8)}},
        LogCase{"EchoOtherThanOneIsQuiet", 0, 2, "xy", {}},
        LogCase{"WrapsAtRingEnd", 4094, 1, "WXYZ", {"4094: [WXYZ]"}}),
    [](const ::testing::TestParamInfo<LogCase> &info) { return info.param.name; });

TEST(Ring, TokenIsTakenAcrossTheWrap) {
    Rig rig;
    // 4092 bytes come and are read: the next token sits across the ring's end.
    rig.device.Say(std::string(4092, '.'));
    rig.device.Deliver();
    for (int i = 0; i < 1023; ++i)
        ASSERT_EQ(rig.exchange.ReadToken().token, "....");
    rig.device.Say("WXYZ");
    rig.device.Deliver();
    EXPECT_EQ(rig.exchange.Ring().Buf[4092], 'W');
    EXPECT_EQ(rig.exchange.Ring().Buf[4093], 'X');
    EXPECT_EQ(rig.exchange.Ring().Buf[4094], 'Y');
    EXPECT_EQ(rig.exchange.Ring().Buf[0], 'Z');
    const TTokenRead read = rig.exchange.ReadToken();
    EXPECT_EQ(read.read, TRead::Answer);
    EXPECT_EQ(read.token, "WXYZ");
    EXPECT_EQ(rig.exchange.Ring().Pos, 4096);
}

// Stream byte n is 'a' + n mod 26, so a token shows where it was read from.
std::string Stream(int32_t from, int32_t count) {
    std::string s;
    for (int32_t n = from; n < from + count; ++n)
        s += static_cast<char>('a' + n % 26);
    return s;
}

// Chunks arrive, readers take a token after some: the ring never writes over
// an unread byte. While 4095 stand unread the newest are dropped, and every
// answer kept before the loss is still read whole, in order.
struct RingCase {
    const char *name;
    std::vector<std::pair<int32_t, int>> steps;  // bytes delivered, then tokens taken
    int32_t lost;                                // bytes dropped
    int32_t lostFrom;                            // the first of them, counted over all sent
};

void PrintTo(const RingCase &c, std::ostream *os) { *os << c.name; }

class FullRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(FullRing, KeepsTheOldestUnreadBytesAndDropsTheNewest) {
    const RingCase &c = GetParam();
    Rig rig;
    PastTheGreeting(rig);  // what stands unread is answers
    int32_t received = kGreeting;
    TToken token;
    for (const auto &[bytes, takes] : c.steps) {
        rig.device.Say(Stream(received, bytes));
        rig.device.Deliver();
        received += bytes;
        for (int i = 0; i < takes; ++i) {
            const int32_t pos = rig.exchange.Ring().Pos;
            ReadToken(rig, token);
            EXPECT_EQ(token, Stream(pos, 4));
        }
    }
    EXPECT_EQ(rig.exchange.Ring().Lost, c.lost);
    EXPECT_EQ(rig.exchange.Ring().Received(), received);
    EXPECT_LE(rig.exchange.Ring().Unread(), 4095);
    if (c.lost == 0) {
        EXPECT_TRUE(rig.exchange.Ring().Losses.empty());
        const int32_t pos = rig.exchange.Ring().Pos;
        ReadToken(rig, token);
        EXPECT_EQ(token, Stream(pos, 4));
        return;
    }
    ASSERT_EQ(rig.exchange.Ring().Losses.size(), 1u);
    EXPECT_EQ(rig.exchange.Ring().Losses.front().from, kGreeting + c.lostFrom);
    EXPECT_EQ(rig.exchange.Ring().Losses.front().count, c.lost);
    // Everything before the loss reads as it was sent...
    while (rig.exchange.Ring().Losses.front().at - rig.exchange.Ring().Pos >= 4) {
        const int32_t pos = rig.exchange.Ring().Pos;
        ReadToken(rig, token);
        ASSERT_EQ(token, Stream(pos, 4));
    }
    EXPECT_EQ(rig.exchange.Ring().Overflow, 0);
    // ...and an answer that would take bytes from where they went missing is
    // not read: every reader returns at once and takes nothing.
    const int32_t pos = rig.exchange.Ring().Pos;
    const size_t sleeps = rig.sleeps.size();
    token = "keep";
    EXPECT_EQ(ReadToken(rig, token), TRead::Lost);
    EXPECT_EQ(token, "keep");
    EXPECT_EQ(rig.exchange.Ring().Overflow, 1);
    EXPECT_EQ(ReadEndToken(rig, token), TRead::Lost);
    EXPECT_EQ(token, "keep");
    int32_t value = 7;
    EXPECT_EQ(ReadLong(rig, value), TRead::Lost);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(rig.exchange.Ring().Pos, pos);
    EXPECT_EQ(rig.sleeps.size(), sleeps);
    EXPECT_TRUE(rig.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ring, FullRing,
    ::testing::Values(RingCase{"FullRingIsKept", {{4095, 0}}, 0, 0},
                      RingCase{"OneByteMoreInOneChunk", {{4096, 0}}, 1, 4095},
                      RingCase{"OneByteMoreOverTwoChunks", {{3000, 0}, {1096, 0}}, 1, 4095},
                      RingCase{"ReadersMakeRoom", {{4000, 2}, {103, 0}}, 0, 0},
                      RingCase{"ReadersMakeTooLittleRoom", {{4000, 2}, {104, 0}}, 1, 4103},
                      RingCase{"ReadingOnTakesWhatWasKept", {{5000, 100}}, 905, 4095}),
    [](const ::testing::TestParamInfo<RingCase> &info) { return info.param.name; });

// A full ring, then room, then more: the bytes after the loss are kept too,
// and the log still numbers every line by all the bytes the device sent.
TEST(FullRing, BytesAfterTheLossAreKeptOnceThereIsRoom) {
    Rig rig;
    PastTheGreeting(rig);
    rig.exchange.SetEchoRx(1);
    rig.device.Say(Stream(0, 5000));
    rig.device.Deliver();
    TToken token;
    for (int i = 0; i < 3; ++i)
        ScanToken(rig, token);  // three bytes of room
    rig.device.Say("WXYZ");
    rig.device.Deliver();
    EXPECT_EQ(rig.exchange.Ring().Count, kGreeting + 4098);
    EXPECT_EQ(rig.exchange.Ring().Lost, 906);  // the Z found no room
    ASSERT_EQ(rig.exchange.Ring().Losses.size(), 2u);
    EXPECT_EQ(rig.exchange.Ring().Losses[0].at, kGreeting + 4095);
    EXPECT_EQ(rig.exchange.Ring().Losses[0].count, 905);
    EXPECT_EQ(rig.exchange.Ring().Losses[1].at, kGreeting + 4098);
    EXPECT_EQ(rig.exchange.Ring().Losses[1].from, kGreeting + 5003);
    EXPECT_EQ(rig.Log().back(), "5004: [WXYZ]");
    // Kept byte 4099, where the first reader made room.
    EXPECT_EQ(rig.exchange.Ring().Buf[(kGreeting + 4095) % 4095], 'W');
}

// The answer to what the host sent last: if bytes went missing before it was
// asked for, it came after them, so it cannot be read even though bytes stand
// unread before the loss. An answer asked for before the loss is read.
TEST(FullRing, AnAnswerAskedForAfterTheLossIsNotRead) {
    for (const bool sendFirst : {true, false}) {
        Rig rig;
        PastTheGreeting(rig);
        rig.device.Open();
        if (sendFirst)
            rig.exchange.SendToken("NONO");
        rig.device.Say("STPG" + std::string(5000, '.'));
        rig.device.Deliver();
        if (!sendFirst)
            rig.exchange.SendToken("NONO");
        TToken token = "keep";
        ReadToken(rig, token);
        EXPECT_EQ(token, sendFirst ? "STPG" : "keep") << sendFirst;
        EXPECT_EQ(rig.exchange.Ring().Overflow, sendFirst ? 0 : 1) << sendFirst;
    }
}

// The search never makes a token of bytes from both sides of a loss, even in
// a ring that keeps answers: "BA" before it and "BO" after it are no
// greeting; the search goes on after the loss and finds the whole one that
// follows.
TEST(ScanToken, PassesOverALossWithoutJoiningItsTwoSides) {
    Rig rig;
    PastTheGreeting(rig);
    rig.device.Say(std::string(4093, '.') + "BABO");  // the ring keeps up to "BA"
    rig.device.Deliver();
    TToken token;
    for (int i = 0; i < 10; ++i)
        ScanToken(rig, token);
    rig.device.Say("BOzzBABOST");
    rig.device.Deliver();
    std::vector<std::string> seen;
    while (token != "BABO" && seen.size() < 5000) {
        ScanToken(rig, token);
        seen.push_back(token);
    }
    EXPECT_EQ(token, "BABO");
    EXPECT_NE(std::find(seen.begin(), seen.end(), ".BA"), seen.end()) << "the bytes before the loss, passed whole";
    EXPECT_EQ(rig.exchange.Ring().Pos, kGreeting + 4103);  // after the second, whole greeting
    EXPECT_EQ(rig.exchange.Ring().Overflow, 0);
    EXPECT_TRUE(rig.exchange.Ring().Losses.empty());
}

// While the run seeks its greeting, chunks come in faster than the search
// reads them: a full ring lets its oldest unread text go, never a byte of a
// greeting, whole or begun at the end of what came; once the greeting is in
// whole, what follows it is kept oldest first.
struct SeekCase {
    const char *name;
    std::vector<std::string> chunks;  // delivered one after the other, nothing read between
    int32_t greetingAt;               // where the search finds it; -1: nowhere
    int32_t passedOver;               // unread bytes that gave way
    int32_t lost;                     // bytes after a whole greeting that found no room
};

void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

class Seeking : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seeking, NeverLetsTheGreetingGo) {
    const SeekCase &c = GetParam();
    Rig rig;
    int32_t sent = 0;
    for (const std::string &chunk : c.chunks) {
        rig.device.Say(chunk);
        rig.device.Deliver();
        sent += static_cast<int32_t>(chunk.size());
    }
    EXPECT_EQ(rig.exchange.Ring().Received(), sent);
    EXPECT_EQ(rig.exchange.Ring().PassedOver(), c.passedOver);
    EXPECT_EQ(rig.exchange.Ring().Lost, c.lost);
    TToken token;
    while (rig.exchange.Ring().Unread() >= 4 && token != "BABO")
        ScanToken(rig, token);
    if (c.greetingAt < 0) {
        EXPECT_NE(token, "BABO");
        EXPECT_EQ(rig.exchange.Ring().Seeking, 1);
        return;
    }
    ASSERT_EQ(token, "BABO");
    EXPECT_EQ(rig.exchange.Ring().Pos, c.greetingAt + 4);
    EXPECT_EQ(rig.exchange.Ring().Seeking, 0);
}

const std::string kText(20000, '.');

INSTANTIATE_TEST_SUITE_P(
    Ring, Seeking,
    ::testing::Values(
        SeekCase{"FullRingIsKept", {std::string(4091, '.') + "BABO"}, 4091, 0, 0},
        SeekCase{"OldestTextGivesWay", {std::string(4092, '.') + "BABO"}, 4092, 1, 0},
        SeekCase{"BurstOf20KB", {kText.substr(0, 10000), kText.substr(10000), "BABO"}, 20000, 20004 - 4095, 0},
        SeekCase{"GreetingBegunAtTheEnd", {kText + "BA", "BO"}, 20000, 20004 - 4095, 0},
        SeekCase{"GreetingAfterAPartialOne", {kText + "BABA", "BO"}, 20002, 20006 - 4095, 0},
        SeekCase{"TextAfterTheGreetingIsKeptOldestFirst", {kText + "BABO" + std::string(5000, '-')}, 20000, 20000,
                 20004 + 5000 - 20000 - 4095},
        SeekCase{"LowerCaseIsNoGreeting", {kText + "babo"}, -1, 20004 - 4095, 0}),
    [](const ::testing::TestParamInfo<SeekCase> &info) { return info.param.name; });

TEST(ScanToken, SlidesOneByteUntilTheGreetingThenTakesItWhole) {
    Rig rig;
    rig.device.Say("xBABOSTPG");
    rig.device.Deliver();
    TToken token;
    ScanToken(rig, token);
    EXPECT_EQ(token, "xBAB");
    EXPECT_EQ(rig.exchange.Ring().Pos, 1);
    ScanToken(rig, token);
    EXPECT_EQ(token, "BABO");
    EXPECT_EQ(rig.exchange.Ring().Pos, 5);
    ReadToken(rig, token);
    EXPECT_EQ(token, "STPG");
}

TEST(ScanToken, LowerCaseGreetingMovesOnByOne) {
    Rig rig;
    rig.device.Say("babo");
    rig.device.Deliver();
    TToken token;
    ScanToken(rig, token);
    EXPECT_EQ(token, "babo");
    EXPECT_EQ(rig.exchange.Ring().Pos, 1);
}

TEST(ScanToken, ThreeBytesWaitUntilStopped) {
    Rig rig;
    rig.device.Say("BAB");
    rig.At(1000, [&] { rig.control.Cancel(TEnding::Cancelled); });
    TToken token = "keep";
    ScanToken(rig, token);
    EXPECT_EQ(token, "keep");
    EXPECT_EQ(rig.exchange.Ring().Pos, 0);
    EXPECT_EQ(rig.exchange.Ring().Count, 3);
    // Seen at the pump at 1000 ms, acted on after that pass's pause.
    EXPECT_EQ(rig.now, 1100);
    for (unsigned ms : rig.sleeps)
        EXPECT_EQ(ms, 100u);
}

struct LongCase {
    Bytes wire;
    int32_t value;
};

TEST(Longs, ReadLeastSignificantFirstAndSigned) {
    const LongCase cases[] = {
        {{0x78, 0x56, 0x34, 0x12}, 305419896},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
        {{0xE8, 0x03, 0x00, 0x00}, 1000},
    };
    for (const LongCase &c : cases) {
        Rig rig;
        rig.device.Say(c.wire);
        int32_t value = 7;
        ReadLong(rig, value);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(rig.exchange.Ring().Pos, 4);
    }
}

TEST(Sends, QueueByteExactWritesOfFour) {
    struct SendCase {
        std::function<void(TSerialExchange &)> send;
        Bytes wire;
    };
    const SendCase cases[] = {
        {[](TSerialExchange &f) { f.SendLong(1000); }, {0xE8, 0x03, 0x00, 0x00}},
        {[](TSerialExchange &f) { f.SendLong(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {[](TSerialExchange &f) { f.SendLong(INT32_MIN); }, {0x00, 0x00, 0x00, 0x80}},
        {[](TSerialExchange &f) { f.SendToken("END "); }, {0x45, 0x4E, 0x44, 0x20}},
        {[](TSerialExchange &f) { f.SendToken("0007"); }, {'0', '0', '0', '7'}},
        {[](TSerialExchange &f) { f.SendToken("C0FF"); }, {0x43, 0x30, 0x46, 0x46}},
    };
    for (const SendCase &c : cases) {
        Rig rig;
        rig.device.Open();
        c.send(rig.exchange);
        ASSERT_EQ(rig.device.writes.size(), 1u);
        EXPECT_EQ(rig.device.writes[0], c.wire);
    }
}

TEST(Sends, NothingGoesOutWhileThePortIsClosed) {
    Rig rig;
    rig.exchange.SendToken("NONO");
    rig.exchange.SendLong(5);
    EXPECT_TRUE(rig.device.writes.empty());
}

TEST(Readers, StopWhileWaitingTakesNothing) {
    Rig rig;
    rig.device.Say("AB");
    rig.At(250, [&] { rig.control.Cancel(TEnding::Cancelled); });
    int32_t value = 99;
    ReadLong(rig, value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(rig.exchange.Ring().Pos, 0);
    EXPECT_EQ(rig.now, 400);
}

TEST(Readers, FourUnreadBytesAreTakenEvenWhenStopped) {
    Rig rig;
    rig.device.Say("REDY");
    rig.device.Deliver();
    rig.control.Cancel(TEnding::Cancelled);
    TToken token;
    ReadToken(rig, token);
    EXPECT_EQ(token, "REDY");
    EXPECT_EQ(rig.pumps, 0);
    EXPECT_TRUE(rig.sleeps.empty());
}

TEST(Readers, AReplyIsSeenOnlyAfterThePauseThatFollowsItsPump) {
    // Arriving 304 ms into the wait: delivered by the pump at 400, read at 500.
    Rig rig;
    rig.device.Say("0123", 304);
    TToken token;
    ReadToken(rig, token);
    EXPECT_EQ(token, "0123");
    EXPECT_EQ(rig.now, 500);
}

TEST(ReadEndToken, StepsTheGaugeEveryTwoAndAHalfSeconds) {
    Rig rig;
    rig.control.SetGauge(90);
    rig.device.Say("END ", 5000);
    TToken token;
    ReadEndToken(rig, token);
    EXPECT_EQ(token, "END ");
    EXPECT_EQ(rig.GaugeTrail(), (std::vector<int>{90, 91, 92, 93}));
    EXPECT_EQ(rig.now, 7500);
}

TEST(ReadEndToken, HoldsAtNinetyNine) {
    Rig rig;
    rig.control.SetGauge(90);
    rig.At(60000, [&] { rig.control.Cancel(TEnding::Cancelled); });
    TToken token;
    ReadEndToken(rig, token);
    const std::vector<int> trail = rig.GaugeTrail();
    EXPECT_EQ(trail.back(), 99);
    EXPECT_EQ(trail.size(), 10u);  // 90, then 91 to 99
}

TEST(ReadEndToken, ATokenAlreadyThereLeavesTheGaugeAlone) {
    Rig rig;
    rig.control.SetGauge(90);
    rig.device.Say("END ");
    rig.device.Deliver();
    TToken token;
    ReadEndToken(rig, token);
    EXPECT_EQ(token, "END ");
    EXPECT_EQ(rig.Gauge(), 90);
    EXPECT_TRUE(rig.sleeps.empty());
}

TEST(TokenTable, HoldsTheProtocolsFifteenTokens) {
    const std::vector<std::string> expected = {"BABO", "NONO", "STPG", "STDA", "STOK",
                                               "STAP", "STLD", "END ", "ERR ", "REDY",
                                               "STAR", "CHDA", "APCO", "DACO", "ALCO"};
    for (int i = 0; i < kTokenCount; ++i)
        EXPECT_EQ(TokenTable[i], expected[static_cast<size_t>(i)]) << i;
}

}  // namespace

// Numbered blocks, their replies and resends, the gauge, and the whole-image sum.
#include "FakeRig.h"

#include <cstring>
#include <numeric>

namespace {

// A window whose port is open and whose device answers blocks.
struct BlockRig : Rig {
    // Answers the blocks written to the port and records their headers and data in `headers` and
    // `blocks`. A test can set `reply` to replace its answers.
    BlockResponder responder;
    explicit BlockRig(int32_t compSize) {
        CompSize = compSize;
        // The pattern makes blocks differ, so a block cut at the wrong offset fails the comparison
        // with Slice. Byte 0 of block 0 is 0, and byte 0 of block 1 is (24500 + 13) mod 256 = 193.
        for (int32_t i = 0; i < TFirmwareImage::kBufferSize; ++i)
            CompBuf[i] = static_cast<uint8_t>(i * 7 + i / 251);
        device.Open();
        device.onWrite = [this](const Bytes &w) { responder.Take(*this, w); };
    }
    // Takes 3500 bytes whatever CompSize is, so from + 3500 must stay within CompBuf; nothing here
    // checks it.
    Bytes Slice(int32_t from) const { return Bytes(CompBuf.data() + from, CompBuf.data() + from + 3500); }
};

struct CountCase {
    int32_t compSize;
    std::vector<int> headers;
    // The gauge's successive values: block i of n shows 90 * i / n rounded down, and 90 follows
    // the last block. With four blocks, 22.5 and 67.5 appear as 22 and 67.
    std::vector<int> gauge;
};

// Test names and failure messages show the case, not its bytes (which hold heap addresses).
void PrintTo(const CountCase &c, std::ostream *os) { *os << "CompSize " << c.compSize; }

class BlockCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(BlockCount, SendsEachBlockWholeAndMovesTheGauge) {
    const CountCase &c = GetParam();
    BlockRig rig(c.compSize);
    rig.SendBlocks();
    EXPECT_EQ(rig.responder.headers, c.headers);
    EXPECT_EQ(rig.GaugeTrail(), c.gauge);
    EXPECT_TRUE(rig.Log().isEmpty());
    // Headers are four zero-filled digits; every block is 3500 bytes cut from CompBuf.
    for (size_t i = 0; i < c.headers.size(); ++i) {
        char header[8];
        std::snprintf(header, sizeof header, "%.4d", c.headers[i]);
        // Header and block are separate writes that alternate, so block i's header is write 2 * i.
        EXPECT_EQ(S(rig.device.writes[2 * i]), header);
        EXPECT_EQ(rig.responder.blocks[i], rig.Slice(c.headers[i] * 3500));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BlockCount,
    ::testing::Values(CountCase{7000, {0, 1}, {0, 45, 90}},
                      CountCase{7001, {0, 1, 2}, {0, 30, 60, 90}},
                      CountCase{1, {0}, {0, 90}},
                      CountCase{10501, {0, 1, 2, 3}, {0, 22, 45, 67, 90}},
                      CountCase{14000, {0, 1, 2, 3}, {0, 22, 45, 67, 90}}),
    [](const ::testing::TestParamInfo<CountCase> &info) { return "CompSize" + std::to_string(info.param.compSize); });

TEST(SendBlocks, LastBlockCarriesTheTailThatFollowsInCompBuf) {
    // 7001 bytes need three blocks, and the third starts at offset 7000 with a single byte of the
    // image in it.
    BlockRig rig(7001);
    rig.CompBuf[7000] = 0xAB;
    rig.CompBuf[7001] = 0xCD;  // past CompSize: still sent, still summed
    rig.SendBlocks();
    ASSERT_EQ(rig.responder.blocks.size(), 3u);
    EXPECT_EQ(rig.responder.blocks[2][0], 0xAB);
    EXPECT_EQ(rig.responder.blocks[2][1], 0xCD);
}

struct SumCase {
    const char *name;
    std::function<void(uint8_t *)> fill;
    std::string good;
    // Replies given in this order before `good`; each must cost one log line and one resend.
    std::vector<std::string> wrong;
};

void PrintTo(const SumCase &c, std::ostream *os) { *os << c.name; }

class BlockSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(BlockSum, OnlyTheFourDigitSumIsAccepted) {
    const SumCase &c = GetParam();
    BlockRig rig(3500);
    c.fill(rig.CompBuf.data());
    // The attempt number counts from 0 and indexes `wrong`; once that list is used up the good sum
    // is sent, which lets SendBlocks finish.
    rig.responder.reply = [&](int, int attempt) -> std::optional<std::string> {
        return attempt < static_cast<int>(c.wrong.size()) ? c.wrong[static_cast<size_t>(attempt)] : c.good;
    };
    rig.SendBlocks();
    EXPECT_EQ(rig.responder.headers.size(), c.wrong.size() + 1);
    EXPECT_EQ(rig.Log().size(), static_cast<int>(c.wrong.size()));
    for (const QString &line : rig.Log())
        EXPECT_EQ(line, "Packet 0 CHECK SUM ERROR");
    EXPECT_EQ(rig.Gauge(), 90);
}

INSTANTIATE_TEST_SUITE_P(
    Sums, BlockSum,
    ::testing::Values(
        SumCase{"AllOnes", [](uint8_t *b) { std::memset(b, 0xFF, 3500); }, "2500", {"8925", "2499"}},
        SumCase{"Zeros", [](uint8_t *b) { std::memset(b, 0, 3500); }, "0000", {"    "}},
        SumCase{"Twenty thousand", [](uint8_t *b) { std::memset(b, 0, 3500); std::memset(b, 200, 100); },
                "0000", {"2000"}},
        SumCase{"OneTwoThree", [](uint8_t *b) { std::memset(b, 0, 3500); b[0] = 100; b[3499] = 23; },
                "0123", {"123 ", " 123", "err "}}),
    [](const ::testing::TestParamInfo<SumCase> &info) {
        std::string n = info.param.name;
        // GoogleTest allows no spaces in a parameterized test's name.
        n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
        return n;
    });

TEST(SendBlocks, ErrResendsTheSameBlockAtTheSameGauge) {
    BlockRig rig(14 * 3500);
    rig.responder.reply = [](int index, int attempt) -> std::optional<std::string> {
        if (index == 12 && attempt == 0)
            return "ERR ";
        // With nullopt the responder gives its own answer, here the one that lets the block
        // through.
        return std::nullopt;
    };
    rig.SendBlocks();
    EXPECT_EQ(rig.Log(), QStringList{"Packet 12 TRANSFER ERROR"});
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 13};
    EXPECT_EQ(rig.responder.headers, expected);
    // Both entries are block 12: the responder records each send, so the resend shifts block 13 to
    // index 14.
    EXPECT_EQ(rig.responder.blocks[12], rig.responder.blocks[13]);
    // The gauge shows 77 for block 12 both times, then 83 for block 13.
    const std::vector<int> trail = rig.GaugeTrail();
    EXPECT_EQ(std::count(trail.begin(), trail.end(), 77), 1);
    // 13 * 90 / 14 rounds down to 83, and the closing 90 comes after it.
    EXPECT_EQ(trail[trail.size() - 2], 83);
}

TEST(SendBlocks, StopDuringTheReplyWaitReturnsAtOnce) {
    BlockRig rig(5 * 3500);
    rig.responder.reply = [](int index, int) -> std::optional<std::string> {
        return index == 2 ? std::optional<std::string>("") : std::nullopt;  // block 2: no reply
    };
    // Block 2's header appears once in the list below, so the wait lasts until this cancel without
    // a resend.
    rig.At(60000, [&] { rig.control.Cancel(TEnding::Cancelled); });
    rig.SendBlocks();
    EXPECT_EQ(rig.responder.headers, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(rig.Log().isEmpty());
    // The gauge stays at block 2's value, 2 * 90 / 5 = 36, and does not jump to 90 on a stop.
    EXPECT_EQ(rig.Gauge(), 36);
}

TEST(SendBlocks, StopSeenInTheBlockPumpSkipsTheReply) {
    BlockRig rig(3 * 3500);
    rig.At(0, [&] { rig.control.Cancel(TEnding::Cancelled); });
    rig.SendBlocks();
    EXPECT_EQ(rig.responder.headers, (std::vector<int>{0}));
    // No sleep was recorded, so the cancel was noticed before any wait for the reply began.
    EXPECT_TRUE(rig.sleeps.empty());
}

TEST(SendBlocks, AStrayByteThrowsEveryLaterReplyOutOfStep) {
    BlockRig rig(4 * 3500);
    rig.responder.reply = [&rig](int index, int attempt) -> std::optional<std::string> {
        if (index == 0 && attempt == 0) {
            int sum = 0;
            for (int i = 0; i < 3500; ++i)
                sum += rig.CompBuf[i];
            char digits[8];
            std::snprintf(digits, sizeof digits, "%.4d", sum % 10000);
            // Five bytes answer a four-byte read, so the "!" stays queued. If the next replies
            // were 1234 each, they would be read as "!123", then "4123".
            return std::string(digits) + "!";
        }
        return std::nullopt;
    };
    // Resending does not clear the shift, so the test relies on this cancel to end the run.
    rig.At(30000, [&] { rig.control.Cancel(TEnding::Cancelled); });
    rig.SendBlocks();
    // Block 1 never gets through: every reply is read one byte late.
    ASSERT_GE(rig.Log().size(), 3);
    for (const QString &line : rig.Log())
        EXPECT_EQ(line, "Packet 1 CHECK SUM ERROR");
    EXPECT_EQ(std::count(rig.responder.headers.begin(), rig.responder.headers.end(), 2), 0);
}

TEST(ComputeChecksum, AddsTheMeaningfulBytesOnly) {
    struct Case {
        Bytes bytes;
        int32_t compSize;
        int32_t sum;
    };
    const Case cases[] = {
        {{0xFF, 0x01, 0x80}, 3, 384},
        {{0xFF, 0x01, 0x80}, 0, 0},
        {{0xFF, 0x01, 0x80}, 2, 256},  // the tail never enters the sum
    };
    for (const Case &c : cases) {
        Rig rig;
        std::copy(c.bytes.begin(), c.bytes.end(), rig.CompBuf.begin());
        rig.CompSize = c.compSize;
        EXPECT_EQ(rig.CheckSum(), c.sum);
    }
}

TEST(ComputeChecksum, LargestImageDoesNotWrap) {
    Rig rig;
    std::memset(rig.CompBuf.data(), 0xFF, TFirmwareImage::kMaxCompSize);
    rig.CompSize = TFirmwareImage::kMaxCompSize;
    // The total is 255 * 2096500, which fits in a signed 32-bit integer (at most 2147483647).
    EXPECT_EQ(rig.CheckSum(), 534607500);
}

}  // namespace

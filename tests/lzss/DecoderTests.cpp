// The decoder against streams written out by hand, as a loader reads them.
#include "LzssDecode.h"
#include "LzssTestSupport.h"

#include <gtest/gtest.h>

using namespace lzsstest;

namespace {

struct HandStream {
    std::string name;
    Bytes stream;
    Bytes decoded;
    size_t limit = SIZE_MAX;
};

void PrintTo(const HandStream &h, std::ostream *os) { *os << h.name; }

class LzssDecodeHand : public ::testing::TestWithParam<HandStream> {};

TEST_P(LzssDecodeHand, DecodesAsTheLoaderDoes) {
    const HandStream &c = GetParam();
    EXPECT_EQ(LzssDecode(c.stream.data(), c.stream.size(), c.limit), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LzssDecodeHand,
    ::testing::Values(
        HandStream{"Empty", {}, {}},
        HandStream{"FlagByteOnly", {0xFF}, {}},
        // eight literals, then a short last group of two
        HandStream{"TwoGroups", {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x03, 'i', 'j'},
                   text("abcdefghij")},
        // a b c, then 6 bytes from ring 4078: the copy reads what it writes
        HandStream{"OverlappingMatch", {0x17, 'a', 'b', 'c', 0xEE, 0xF3, 'X'}, text("abcabcabcX")},
        // A at 4078, then 4 bytes from 4076: two initial spaces, A, and the
        // space just copied
        HandStream{"MatchIntoInitialSpaces", {0x01, 'A', 0xEC, 0xF1}, text("A  A ")},
        HandStream{"MatchFromRingStart", {0x00, 0x00, 0x0F}, repeated(' ', 18)},
        // 17 spaces fill 4078..4094, Z lands at 4095 and Y at 0; then 3 bytes
        // from 4095 wrap to 0 and read back the Z just written at 1
        HandStream{"MatchAcrossTheRingEnd", {0x06, 0x00, 0x0E, 'Z', 'Y', 0xFF, 0xF0},
                   concat({repeated(' ', 17), text("ZYZYZ")})},
        HandStream{"StreamCutInsideAMatch", {0x01, 'q', 0xEE}, text("q")},
        HandStream{"StopsAtTheLimit", {0x00, 0x00, 0x0F}, repeated(' ', 5), 5}),
    [](const auto &info) { return info.param.name; });

// Any stream the encoder writes for an input round-trips (many inputs are in
// the encoder tests); here the decoder also stops at a limit mid-stream.
TEST(LzssDecode, StopsAtALimitInsideAnyItem) {
    const Bytes data = concat({text("boot loader "), repeated(0xFF, 40), text("boot loader!")});
    const Bytes stream = compressOptimal(data);
    for (size_t limit = 0; limit <= data.size(); ++limit)
        EXPECT_EQ(LzssDecode(stream.data(), stream.size(), limit), Bytes(data.begin(), data.begin() + limit));
}

}  // namespace

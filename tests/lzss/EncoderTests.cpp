// The compressor's streams: they decode to the input, stay within the size
// bound, never lose to the greedy parse and hold only what a loader follows.
#include "LZSSDLL.h"
#include "LzssDecode.h"
#include "LzssGreedy.h"
#include "LzssMatchFinder.h"
#include "LzssStreamWriter.h"
#include "LzssTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

using namespace lzsstest;

namespace {

struct Fixture {
    std::string name;
    Bytes data;
};

Bytes wordsText(size_t n, uint32_t seed) {
    static const char *const words[] = {"flash ", "erase ", "block ", "boot ", "loader ", "the ",
                                        "sector ", "write ", "verify ", "a ", "image\n", "  "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const std::string w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

Bytes period(const Bytes &unit, size_t n) {
    Bytes out;
    while (out.size() < n)
        out.insert(out.end(), unit.begin(), unit.end());
    out.resize(n);
    return out;
}

// Code-like bytes: opcodes and small operands, with zero-filled gaps.
Bytes codeLike(size_t n, uint32_t seed) {
    return randomBytes(n, seed, {0x00, 0x00, 0x01, 0x48, 0x89, 0x8b, 0xe8, 0xc3, 0x24, 0x10, 0xff});
}

// One input, or a family of short ones of every length from 1 to 20.
struct Family {
    std::string name;
    std::vector<Bytes> inputs;
};

void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

template <typename Make> Family everyShortLength(const std::string &name, Make make) {
    Family f{name, {}};
    for (unsigned n = 1; n <= 20; ++n)
        f.inputs.push_back(make(n));
    return f;
}

std::vector<Family> families() {
    const Bytes every4096 = randomBytes(4096, 7);
    const Bytes every4078 = randomBytes(4078, 8);
    return {
        {"AllSpaces", {repeated(' ', 5000)}},
        {"RunOfFF", {repeated(0xFF, 20000)}},
        {"RunOfZeros", {repeated(0x00, 9000)}},
        {"CodeThenErasedFlash", {concat({codeLike(3000, 1), repeated(0xFF, 7000), codeLike(50, 2)})}},
        {"RepeatsEvery4096", {concat({every4096, every4096, every4096})}},
        {"RepeatsEvery4078", {concat({every4078, every4078, Bytes(every4078.begin(), every4078.begin() + 100)})}},
        {"TwoLetters", {randomBytes(12000, 3, text("ab"))}},
        {"RandomBytes", {randomBytes(10000, 4)}},
        {"Text", {wordsText(15000, 5)}},
        {"SpacesThenText", {concat({repeated(' ', 30), wordsText(200, 6)})}},
        {"PastStagedChunks", {concat({wordsText(70000, 9), repeated(0xFF, 70000), codeLike(70000, 10)})}},
        everyShortLength("ShortSpaces", [](unsigned n) { return repeated(' ', n); }),
        everyShortLength("ShortTwoLetters", [](unsigned n) { return randomBytes(n, n, text("xy")); }),
        everyShortLength("ShortRandom", [](unsigned n) { return randomBytes(n, 100 + n); }),
    };
}

class LzssEncode : public ::testing::TestWithParam<Family> {};

TEST_P(LzssEncode, RoundTripsThroughTheDecoder) {
    for (const Bytes &data : GetParam().inputs) {
        SCOPED_TRACE(data.size());
        for (const Bytes &stream : {compressOptimal(data), compressGreedy(data)})
            EXPECT_EQ(LzssDecode(stream.data(), stream.size()), data);
    }
}

TEST_P(LzssEncode, NeverLargerThanGreedy) {
    for (const Bytes &data : GetParam().inputs) {
        SCOPED_TRACE(data.size());
        EXPECT_LE(compressOptimal(data).size(), compressGreedy(data).size());
    }
}

TEST_P(LzssEncode, StaysWithinTheSizeBound) {
    for (const Bytes &data : GetParam().inputs) {
        SCOPED_TRACE(data.size());
        const size_t bound = data.size() + (data.size() + 7) / 8;
        EXPECT_LE(compressOptimal(data).size(), bound);
        EXPECT_LE(compressGreedy(data).size(), bound);
    }
}

TEST_P(LzssEncode, EmitsOnlyMatchesTheReferenceEncoderCould) {
    for (const Bytes &data : GetParam().inputs) {
        SCOPED_TRACE(data.size());
        EXPECT_EQ(readStream(compressOptimal(data), data.size()).problem, "");
        EXPECT_EQ(readStream(compressGreedy(data), data.size()).problem, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, LzssEncode, ::testing::ValuesIn(families()),
                         [](const auto &info) { return info.param.name; });

void PrintTo(const Fixture &f, std::ostream *os) { *os << f.name; }

class LzssOptimal : public ::testing::TestWithParam<Fixture> {};

// Bits, not bytes, so that no loss hides in the rounding up to whole bytes.
TEST_P(LzssOptimal, MatchesAnExhaustiveParse) {
    const Bytes &data = GetParam().data;
    EXPECT_EQ(streamBits(compressOptimal(data), data.size()), exhaustiveParseBits(data));
}

INSTANTIATE_TEST_SUITE_P(
    SmallInputs, LzssOptimal,
    ::testing::Values(Fixture{"TwoLetters", randomBytes(3000, 21, text("ab"))},
                      Fixture{"SpacesAndDots", randomBytes(2000, 22, text(" ."))},
                      Fixture{"Text", wordsText(3000, 23)},
                      Fixture{"CodeThenErasedFlash", concat({codeLike(1500, 24), repeated(0xFF, 500)})},
                      // long stretches of full matches of different lengths and
                      // periods, with the input going on after each
                      Fixture{"RunsAndPatterns",
                              concat({wordsText(300, 25), repeated(0xFF, 700), text("x"),
                                      repeated(0xFF, 55), period(text("abcde"), 800), wordsText(300, 26),
                                      repeated(0x00, 100), period(text("0123456789abcdefghijk"), 400)})}),
    [](const auto &info) { return info.param.name; });

// Many firmware-like jumbles, where stretches of full matches end in every way.
TEST(LzssOptimalParse, MatchesAnExhaustiveParseOnJumbles) {
    for (uint32_t seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes data = structuredBytes(200 + seed * 23, seed);
        ASSERT_EQ(streamBits(compressOptimal(data), data.size()), exhaustiveParseBits(data));
    }
}

// Inputs where taking the longest match first loses: the optimal parse must
// win by at least a byte.
TEST(LzssOptimalParse, BeatsGreedyWhereTheLongestMatchFirstLoses) {
    const std::vector<Bytes> inputs = {
        text("abcdXXbcdefghijYYabcdefghij"),
        concat({randomBytes(500, 31, text("ab")), text("xyz1234 yz1234567890! xyz1234567890!")}),
    };
    for (const Bytes &data : inputs)
        EXPECT_LT(compressOptimal(data).size(), compressGreedy(data).size());
}

// An image larger than the parser's block (4 MiB): matches stop at the block
// edge and the stream goes on across it.
TEST(LzssCompress, HandlesImagesLargerThanOneBlock) {
    const Bytes data = concat({wordsText(100000, 71), repeated(0xFF, (size_t(4) << 20) - 100010),
                               codeLike(200000, 72)});
    const Bytes stream = compressOptimal(data);
    EXPECT_LE(stream.size(), data.size() + (data.size() + 7) / 8);
    EXPECT_EQ(readStream(stream, data.size()).problem, "");
    EXPECT_EQ(LzssDecode(stream.data(), stream.size()), data);
}

// Small inputs whose cheapest stream is unique, written out byte by byte.
TEST(LzssCompress, WritesTheExpectedStream) {
    const struct {
        const char *input;
        Bytes stream;
    } cases[] = {
        // a b c, then 6 bytes from ring 4078 overlapping themselves, then X
        {"abcabcabcX", {0x17, 'a', 'b', 'c', 0xEE, 0xF3, 'X'}},
        {"aaaa", {0x01, 'a', 0xEE, 0xF0}},
        {"q", {0x01, 'q'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(compressOptimal(text(c.input)), c.stream);
    }
}

TEST(LzssCompress, StartsWithAMatchIntoTheInitialSpaces) {
    for (size_t spaces : {3, 10, 18, 40}) {
        SCOPED_TRACE(spaces);
        const Bytes data = concat({repeated(' ', spaces), text("firmware")});
        const StreamReport report = readStream(compressOptimal(data), data.size());
        ASSERT_EQ(report.problem, "");
        ASSERT_FALSE(report.items.empty());
        // At the first position any match starts in the initial spaces; the
        // spaces take as few matches as their length allows, the text literals.
        EXPECT_FALSE(report.items[0].literal);
        EXPECT_EQ(report.items.size(), (spaces + 17) / 18 + 8);
    }
}

// A block of 18 bytes seen again exactly `distance` bytes later, with random
// bytes between: within 4078 bytes it is one match, beyond it is not.
TEST(LzssCompress, ReachesBackAtMost4078Bytes) {
    const struct {
        unsigned distance;
        bool reachable;
    } cases[] = {{4077, true}, {4078, true}, {4079, false}, {4095, false}, {4096, false}};
    const Bytes block = randomBytes(18, 41);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.distance);
        const Bytes data = concat({block, randomBytes(c.distance - 18, c.distance), block});

        std::vector<uint8_t> lengths(data.size());
        std::vector<uint16_t> distances(data.size());
        lzss::MatchFinder(data.data(), data.size()).find(data.size(), lengths.data(), distances.data());
        EXPECT_EQ(lengths[c.distance], c.reachable ? 18 : 0);

        for (const Bytes &stream : {compressOptimal(data), compressGreedy(data)}) {
            const StreamReport report = readStream(stream, data.size());
            EXPECT_EQ(report.problem, "");
            bool found = false;
            for (const StreamItem &item : report.items)
                found |= !item.literal && item.distance == c.distance && item.length == 18;
            EXPECT_EQ(found, c.reachable);
        }
    }
}

// Whatever the arguments, the length is stored and nothing is written for
// input the library refuses.
TEST(LzssCompress, StoresZeroForNothingToCompress) {
    const Bytes source = randomBytes(64, 51);
    const struct {
        const char *what;
        int32_t length;
        bool source;
        bool destination;
    } cases[] = {
        {"zero length", 0, true, true},
        {"negative length", -1, true, true},
        {"most negative length", INT32_MIN, true, true},
        {"output could overflow the length", lzss::kMaxSourceLength + 1, true, true},
        {"largest int", INT32_MAX, true, true},
        {"no source", 10, false, true},
        {"no destination", 10, true, false},
    };
    using Compressor = int32_t (*)(const uint8_t *, int32_t, uint8_t *, int32_t *);
    for (Compressor compress : {Compressor(LzssCompress), Compressor(lzss::CompressGreedy)}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Bytes destination(16, 0xAA);
            int32_t stored = 777;
            EXPECT_EQ(compress(c.source ? source.data() : nullptr, c.length,
                               c.destination ? destination.data() : nullptr, &stored),
                      0);
            EXPECT_EQ(stored, 0);
            EXPECT_EQ(destination, Bytes(16, 0xAA));
        }
    }
}

TEST(LzssCompress, WritesNoFurtherThanTheLengthItReports) {
    for (const Bytes &data : {randomBytes(1000, 61), repeated(0xFF, 1000), wordsText(1000, 62)}) {
        Bytes destination(LZSS_MAX_COMPRESSED(data.size()) + 64, 0xAA);
        int32_t stored = -1;
        const int32_t returned = LzssCompress(data.data(), int32_t(data.size()), destination.data(), &stored);
        EXPECT_EQ(returned, stored);
        ASSERT_GT(stored, 0);
        EXPECT_EQ(Bytes(destination.begin() + stored, destination.end()),
                  Bytes(destination.size() - size_t(stored), 0xAA));
    }
}

}  // namespace

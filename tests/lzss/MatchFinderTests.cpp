// The match finder against trying every distance.
#include "LzssMatchFinder.h"
#include "LzssTestSupport.h"

#include <gtest/gtest.h>

using namespace lzsstest;

namespace {

struct Found {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> distances;
};

// Runs the finder over `data`, asking for the positions in uneven pieces.
Found findAll(const Bytes &data) {
    Found f{std::vector<uint8_t>(data.size()), std::vector<uint16_t>(data.size())};
    lzss::MatchFinder finder(data.data(), data.size());
    size_t piece = 1;
    while (finder.position() < data.size()) {
        const size_t at = finder.position();
        finder.find(piece, &f.lengths[at], &f.distances[at]);
        // Requests grow as 1, 10, 73, 514, 3601, 25210, so the last can ask for more than is left:
        // on 5000 bytes the first five add up to only 4199.
        piece = piece * 7 + 3;
    }
    return f;
}

void expectBruteForceAt(const Bytes &data, const Found &found, size_t at) {
    SCOPED_TRACE(at);
    const Match expected = longestMatchByBruteForce(data, at);
    // A failed ASSERT leaves only this function, so the caller goes on to the next position.
    ASSERT_EQ(found.lengths[at], expected.length);
    // The distance need not be the brute-force one, as several can give the same length; it only
    // has to be in range and point at equal bytes.
    const unsigned distance = found.distances[at];
    if (expected.length == 0)
        return;
    ASSERT_GE(distance, 1u);
    ASSERT_LE(distance, lzss::kMaxDistance);
    for (unsigned k = 0; k < expected.length; ++k)
        ASSERT_EQ(historyByte(data, ptrdiff_t(at + k) - ptrdiff_t(distance)), data[at + k]);
}

struct Input {
    std::string name;
    Bytes data;
};

// GoogleTest picks this overload up and prints the name instead of dumping the bytes.
void PrintTo(const Input &i, std::ostream *os) { *os << i.name; }

class MatchFinderBruteForce : public ::testing::TestWithParam<Input> {};

TEST_P(MatchFinderBruteForce, FindsTheLongestMatchEverywhere) {
    const Bytes &data = GetParam().data;
    const Found found = findAll(data);
    for (size_t at = 0; at < data.size(); ++at)
        expectBruteForceAt(data, found, at);
}

// length must not be 0, or the empty unit would never fill the output.
Bytes period(size_t length, size_t n, uint32_t seed) {
    const Bytes unit = randomBytes(length, seed);
    Bytes out;
    while (out.size() < n)
        out.insert(out.end(), unit.begin(), unit.end());
    out.resize(n);
    return out;
}

// Period 4078 puts each repeat at the farthest distance the search tries; 4079 puts it one byte
// out of reach.
INSTANTIATE_TEST_SUITE_P(
    SmallInputs, MatchFinderBruteForce,
    ::testing::Values(
        Input{"TwoLetters", randomBytes(5000, 1, text("ab"))},
        Input{"SpacesAndLetters", randomBytes(5000, 2, text("  a"))},
        Input{"RunsOfFFWithBreaks", concat({repeated(0xFF, 2000), text("xy"), repeated(0xFF, 3000),
                                            randomBytes(100, 3), repeated(0xFF, 30)})},
        Input{"Period4078", period(4078, 9000, 4)},
        Input{"Period4079", period(4079, 9000, 5)},
        Input{"RandomBytes", randomBytes(3000, 6)},
        Input{"Short", text("  ab  ab")}),
    [](const auto &info) { return info.param.name; });

// The finder stages the input in chunks: matches across a chunk's edges and up
// to the input's end come out the same.
TEST(MatchFinder, AgreesWithBruteForceAcrossStagedChunks) {
    const size_t chunk = lzss::MatchFinder::kChunk;
    // The 0xFF run covers chunk - 2000 up to chunk + 500 and so spans the first edge; the second
    // edge falls among the "ab " letters, 500 bytes before their end.
    const Bytes data = concat({randomBytes(chunk - 2000, 7, text("abc")), repeated(0xFF, 2500),
                               randomBytes(chunk, 8, text("ab ")), randomBytes(1000, 9)});
    const Found found = findAll(data);
    for (size_t edge : {chunk, 2 * chunk}) {
        for (size_t at = edge - 300; at < edge + 300; ++at)
            expectBruteForceAt(data, found, at);
    }
    // At the last 17 positions fewer than 18 bytes are left, which caps the match length.
    for (size_t at = data.size() - 40; at < data.size(); ++at)
        expectBruteForceAt(data, found, at);
}

}  // namespace

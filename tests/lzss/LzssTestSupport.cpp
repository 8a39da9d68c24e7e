/*
 * Makes compressor inputs from seeds, runs two encoders on them and measures the streams by slow,
 * plain means. readStream walks a stream item by item without rebuilding its bytes, and streamBits
 * prices the items it finds. exhaustiveParseBits asks longestMatchByBruteForce at every position,
 * so its total can be set against streamBits for the same data. The reader and the search share
 * one limit on distance.
 */
#include "LzssTestSupport.h"

#include "LZSSDLL.h"
#include "LzssGreedy.h"

#include <algorithm>
#include <random>

namespace lzsstest {

namespace {

constexpr unsigned kRing = 4096;
// Data byte p lands at ring index (4078 + p) % 4096: byte 0 at 4078, byte 18 back at 0.
constexpr unsigned kStart = 4078;
constexpr unsigned kReach = 4078;

using Compressor = int32_t (*)(const uint8_t *, int32_t, uint8_t *, int32_t *);

Bytes compressWith(Compressor compress, const Bytes &data) {
    Bytes out(LZSS_MAX_COMPRESSED(data.size()) + 1);
    // Stays negative if the encoder sets no length; the clamp below then gives an empty result, as
    // the return value is not looked at.
    int32_t length = -1;
    compress(data.data(), int32_t(data.size()), out.data(), &length);
    out.resize(size_t(std::max(length, 0)));
    return out;
}

}  // namespace

Bytes randomBytes(size_t n, uint32_t seed, const Bytes &alphabet) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out) {
        const uint32_t r = rng();
        // An alphabet that repeats a letter draws it more often: "  a" gives a space about two
        // times in three.
        b = alphabet.empty() ? uint8_t(r) : alphabet[r % alphabet.size()];
    }
    return out;
}

Bytes repeated(uint8_t byte, size_t n) { return Bytes(n, byte); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes structuredBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes d;
    while (d.size() < n) {
        switch (rng() % 5) {
        case 0:
            d.insert(d.end(), 1 + rng() % 200, rng() % 2 ? 0xFF : 0x00);
            break;
        case 1:
            for (unsigned k = rng() % 20; k-- > 0;)
                d.push_back(uint8_t("abcdef"[rng() % 6]));
            break;
        case 2:
        case 3:
            if (!d.empty()) {
                const size_t from = rng() % d.size();
                // Stops at the present end, so the copy reads only bytes that were there before it
                // began.
                const size_t len = std::min<size_t>(1 + rng() % 60, d.size() - from);
                for (size_t k = 0; k < len; ++k)
                    d.push_back(d[from + k]);
            }
            break;
        default: {
            const Bytes unit = randomBytes(1 + rng() % 6, rng());
            for (unsigned k = rng() % 100; k-- > 0;)
                d.push_back(unit[k % unit.size()]);
        }
        }
    }
    d.resize(n);
    return d;
}

Bytes compressOptimal(const Bytes &data) { return compressWith(LzssCompress, data); }
Bytes compressGreedy(const Bytes &data) { return compressWith(lzss::CompressGreedy, data); }

StreamReport readStream(const Bytes &stream, size_t decodedLength) {
    StreamReport report;
    size_t pos = 0, produced = 0;
    while (pos < stream.size()) {
        const unsigned flags = stream[pos++];
        if (pos == stream.size())
            report.problem = "a flag byte with no item after it";
        for (unsigned bit = 0; bit < 8 && pos < stream.size(); ++bit) {
            if (flags & (1u << bit)) {
                report.items.push_back({true, 0, 1});
                ++pos;
                ++produced;
                continue;
            }
            // A match takes two bytes. This problem ends the walk; the others are noted and
            // reading goes on.
            if (pos + 1 >= stream.size()) {
                report.problem = "the stream ends inside a match";
                return report;
            }
            // Bytes EE FF give start 0xFEE, which is 4078, and length 18. After one literal the
            // write index is 4079, so the distance is 1.
            const unsigned start = stream[pos] | ((stream[pos + 1] & 0xF0u) << 4);
            const unsigned length = (stream[pos + 1] & 0x0Fu) + 3;
            pos += 2;
            const unsigned writeAt = unsigned(kStart + produced) % kRing;
            const unsigned distance = (writeAt + kRing - start) % kRing;
            report.items.push_back({false, distance, length});
            if (distance < 1 || distance > kReach)
                report.problem = "a match reaches back " + std::to_string(distance) + " bytes";
            if (produced + length > decodedLength)
                report.problem = "a match runs past the end of the input";
            produced += length;
        }
    }
    if (report.problem.empty() && produced != decodedLength)
        report.problem = "the stream holds " + std::to_string(produced) + " bytes, not " +
                         std::to_string(decodedLength);
    return report;
}

uint8_t historyByte(const Bytes &data, ptrdiff_t index) {
    return index < 0 ? uint8_t(' ') : data[size_t(index)];
}

Match longestMatchByBruteForce(const Bytes &data, size_t at) {
    const unsigned limit = unsigned(std::min<size_t>(18, data.size() - at));
    Match best{0, 0};
    // Nearest first with a strict comparison, so equal lengths keep the shortest distance. The
    // source may run into the match itself: in "ababab" position 2 matches 4 bytes at distance 2.
    for (unsigned distance = 1; distance <= kReach; ++distance) {
        unsigned len = 0;
        while (len < limit && historyByte(data, ptrdiff_t(at + len) - ptrdiff_t(distance)) ==
                                  data[at + len])
            ++len;
        if (len > best.length)
            best = {len, distance};
    }
    if (best.length < 3)
        best = {0, 0};
    return best;
}

uint64_t exhaustiveParseBits(const Bytes &data) {
    const size_t n = data.size();
    std::vector<uint64_t> bits(n + 1, 0);
    // Works from the end, so bits[i] is the lowest cost of everything from i on. "aaaa" comes to
    // 26: a literal, then a match of 3 at distance 1.
    for (size_t i = n; i-- > 0;) {
        bits[i] = bits[i + 1] + 9;
        const Match m = longestMatchByBruteForce(data, i);
        // Any prefix of a match is a match too, and a shorter one can lead to a cheaper rest.
        for (unsigned len = 3; len <= m.length; ++len)
            bits[i] = std::min(bits[i], bits[i + len] + 17);
    }
    return bits[0];
}

uint64_t streamBits(const Bytes &stream, size_t decodedLength) {
    uint64_t bits = 0;
    for (const StreamItem &item : readStream(stream, decodedLength).items)
        bits += item.literal ? 9 : 17;
    return bits;
}

}  // namespace lzsstest

// Inputs, encoders and a stream reader shared by the compressor tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lzsstest {

using Bytes = std::vector<uint8_t>;

// Deterministic pseudo-random bytes drawn from `alphabet`.
Bytes randomBytes(size_t n, uint32_t seed, const Bytes &alphabet = {});
Bytes repeated(uint8_t byte, size_t n);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes text(const std::string &s);
// Firmware-like jumble: runs of 0xFF and 0x00, short words, copies of earlier
// bytes and short repeating patterns, in random order and lengths.
Bytes structuredBytes(size_t n, uint32_t seed);

Bytes compressOptimal(const Bytes &data);
Bytes compressGreedy(const Bytes &data);

// What a loader sees in a stream: each match's ring start and length, checked
// against where the encoder may reach.
struct StreamItem {
    bool literal;
    unsigned distance;  // matches: how far back from the write position
    unsigned length;
};
struct StreamReport {
    std::string problem;  // empty when every item is one the reference encoder could emit
    std::vector<StreamItem> items;
};
StreamReport readStream(const Bytes &stream, size_t decodedLength);

// The longest match at data position `at` by trying every distance.
struct Match {
    unsigned length;
    unsigned distance;
};
Match longestMatchByBruteForce(const Bytes &data, size_t at);

// The fewest bits any parse of the brute-force matches needs: 9 a literal,
// 17 a match, counting its flag bit.
uint64_t exhaustiveParseBits(const Bytes &data);
// The bits a stream spends on its items, by the same count.
uint64_t streamBits(const Bytes &stream, size_t decodedLength);

// The input byte at `index` as the loader's ring sees it, with the initial
// spaces at negative indexes.
uint8_t historyByte(const Bytes &data, ptrdiff_t index);

}  // namespace lzsstest

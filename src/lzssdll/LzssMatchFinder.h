// The stream's fixed geometry and the longest-match finder shared by the
// optimal and the greedy encoders (internal to the compressor library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzss {

constexpr unsigned kRingSize = 4096;  // the loader's ring
constexpr unsigned kMaxMatch = 18;
constexpr unsigned kMinMatch = 3;
// The ring position of the first output byte; positions before it start as
// spaces. It is also the farthest a match may reach back, since the loader's
// ring holds only that much history next to the 18-byte lookahead.
constexpr unsigned kStartPosition = kRingSize - kMaxMatch;  // 4078
constexpr unsigned kMaxDistance = kStartPosition;
constexpr uint8_t kInitialFill = 0x20;

// Finds the exact longest match (3..18 bytes, reaching back 1..4078 bytes, the
// initial spaces counting as bytes before the data, never past the input's end)
// at every position of an input, in order. One binary tree per 3-byte hash over
// the last 4078 positions; a node whose first 18 bytes equal the new position's
// is replaced by it, and inside a run of one byte (erased flash) positions are
// answered without the tree, so runs cost next to nothing.
class MatchFinder {
public:
    MatchFinder(const uint8_t *source, size_t length);

    // Finds the matches for the next `count` positions. lengths[k] is the longest
    // match at the k-th of them (0 when shorter than 3) and distances[k] how far
    // back it starts.
    void find(size_t count, uint8_t *lengths, uint16_t *distances);

    size_t position() const { return next_; }

    // Input bytes staged into the window at once.
    static constexpr size_t kChunk = size_t(1) << 16;

private:
    static constexpr size_t kTail = 32;                 // room for word-wide compares
    static constexpr unsigned kHashBits = 14;

    void stage();
    // Inserts the position whose bytes start at `cur` and returns the longest
    // match length among the earlier positions in reach (distance in *distance).
    unsigned insert(uint32_t pos, const uint8_t *cur, unsigned *distance);

    const uint8_t *source_;
    size_t length_;
    size_t next_ = 0;         // next input position to search
    size_t stageBegin_ = 0;   // input position held at window_[kMaxDistance]
    size_t stageEnd_ = 0;     // first input position not staged
    std::vector<uint8_t> window_;
    std::vector<uint32_t> head_;  // newest position per hash, 0 = none
    std::vector<uint32_t> tree_;  // left/right child per ring slot
};

}  // namespace lzss

#include "LzssMatchFinder.h"

#include <algorithm>
#include <cstring>

namespace lzss {

namespace {

// Tree positions are input positions shifted so that the initial spaces are
// positive and 0 ("no node") always lies out of reach.
constexpr uint32_t kPosBase = 2 * kRingSize + kStartPosition;

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How many of the first 18 bytes at a and b agree, given that the first
// `known` already do. Reads up to 25 bytes past both.
inline unsigned commonLength(const uint8_t *a, const uint8_t *b, unsigned known) {
    while (known < kMaxMatch) {
        const uint64_t diff = load64(a + known) ^ load64(b + known);
        if (diff != 0)
            return std::min(kMaxMatch, known + unsigned(__builtin_ctzll(diff)) / 8);
        known += 8;
    }
    return kMaxMatch;
}

// True inside a run of one byte that goes on past the next position's 18
// bytes: the match one byte back is the longest there is, and the next
// position, with the same first 18 bytes and nearer, stands in for this one in
// the tree. Reads from one byte before to 19 bytes after.
inline bool insideRun(const uint8_t *cur) {
    const uint64_t run = cur[0] * 0x0101010101010101ull;
    return load64(cur - 1) == run && load64(cur + 7) == run && load64(cur + 12) == run;
}

}  // namespace

MatchFinder::MatchFinder(const uint8_t *source, size_t length)
    : source_(source), length_(length), window_(kMaxDistance + std::min(length, kChunk) + kTail),
      head_(size_t(1) << kHashBits, 0), tree_(2 * kRingSize, 0) {}

void MatchFinder::stage() {
    stageBegin_ = next_;
    stageEnd_ = std::min(length_, next_ + kChunk);
    // window_[0] holds input position stageBegin_ - 4078: spaces before the
    // input, zeros after it (never part of a reported match).
    uint8_t *w = window_.data();
    size_t k = 0;
    if (stageBegin_ < kMaxDistance) {
        k = kMaxDistance - stageBegin_;
        std::memset(w, kInitialFill, k);
    }
    const size_t from = stageBegin_ + k - kMaxDistance;
    const size_t copy = std::min(window_.size() - k, length_ - from);
    std::memcpy(w + k, source_ + from, copy);
    std::memset(w + k + copy, 0, window_.size() - k - copy);

    if (stageBegin_ == 0) {
        // The initial spaces are matchable history.
        for (uint32_t s = 0; s < kMaxDistance; ++s) {
            unsigned unused;
            insert(kPosBase - kMaxDistance + s, w + s, &unused);
        }
    }
}

unsigned MatchFinder::insert(uint32_t pos, const uint8_t *cur, unsigned *distance) {
    const uint32_t h = ((load32(cur) & 0xFFFFFFu) * 2654435761u) >> (32 - kHashBits);
    uint32_t candidate = head_[h];
    head_[h] = pos;
    // The new node becomes the root; the old nodes on the search path are split
    // into the ones ordered before it (hung at `smaller`) and after it.
    uint32_t *smaller = &tree_[(pos & (kRingSize - 1)) * 2];
    uint32_t *greater = smaller + 1;
    unsigned lenSmaller = 0, lenGreater = 0, best = 0;
    for (;;) {
        const uint32_t delta = pos - candidate;
        if (delta > kMaxDistance) {
            // Everything below a node is older than it: nothing else in reach.
            *smaller = *greater = 0;
            break;
        }
        uint32_t *pair = &tree_[(candidate & (kRingSize - 1)) * 2];
        const uint8_t *match = cur - delta;
        const unsigned len = commonLength(match, cur, std::min(lenSmaller, lenGreater));
        if (len > best) {
            best = len;
            *distance = delta;
        }
        if (len == kMaxMatch) {
            // Same 18 bytes, farther back: the new node takes its place.
            *smaller = pair[0];
            *greater = pair[1];
            break;
        }
        if (match[len] < cur[len]) {
            *smaller = candidate;
            smaller = pair + 1;
            candidate = *smaller;
            lenSmaller = len;
        } else {
            *greater = candidate;
            greater = pair;
            candidate = *greater;
            lenGreater = len;
        }
    }
    return best;
}

void MatchFinder::find(size_t count, uint8_t *lengths, uint16_t *distances) {
    const size_t end = next_ + std::min(count, length_ - next_);
    while (next_ < end) {
        if (next_ == stageEnd_)
            stage();
        const size_t stop = std::min(end, stageEnd_);
        const uint8_t *cur = window_.data() + kMaxDistance + (next_ - stageBegin_);
        while (next_ < stop) {
            unsigned distance = 1, len = kMaxMatch;
            size_t same = 1;  // positions with this answer
            if (insideRun(cur)) {
                // Erased flash: the rest of the run at once. The next position
                // is inside it too when the byte 19 on still belongs to it.
                while (next_ + same < stop && cur[same + 19] == cur[0])
                    ++same;
                // Full-length answers, short of the input's last 17 bytes.
                const size_t full = std::min(same, length_ - std::min(length_, next_ + kMaxMatch - 1));
                std::fill_n(lengths, full, uint8_t(kMaxMatch));
                std::fill_n(distances, full, uint16_t(1));
                lengths += full;
                distances += full;
                next_ += full;
                cur += full;
                same -= full;
            } else {
                len = insert(uint32_t(next_ + kPosBase), cur, &distance);
            }
            for (; same > 0; --same, ++next_, ++cur) {
                const unsigned clamped = unsigned(std::min<size_t>(len, length_ - next_));
                const bool usable = clamped >= kMinMatch;
                *lengths++ = uint8_t(usable ? clamped : 0);
                *distances++ = uint16_t(usable ? distance : 0);
            }
        }
    }
}

}  // namespace lzss

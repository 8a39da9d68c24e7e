// The optimal parser: the exact longest match at every position, then the
// cheapest way through the input by a backward pass over the item costs.
#include "LZSSDLL.h"

#include "LzssMatchFinder.h"
#include "LzssStreamWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using namespace lzss;

// A literal costs its flag bit and a byte, a match its flag bit and two bytes.
// The stream's size in bytes is the total bits rounded up, so the fewest bits
// make the fewest bytes.
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kMatchBits = 17;

// Memory stays bounded for any input: matches do not cross a block end. A
// firmware image fits in one block and is parsed as a whole.
constexpr size_t kBlock = size_t(1) << 22;

// The backward pass looks at most 36 positions ahead: it keeps the costs in a
// ring rather than one per input byte.
class CostRing {
public:
    uint32_t &operator[](size_t pos) { return cost_[pos & (kSize - 1)]; }

private:
    static constexpr size_t kSize = 64;
    uint32_t cost_[kSize];
};

// The cheapest of the match ends in reach, as the backward pass moves down:
// ends enter nearest-first and leave farthest-first, because a match at i of
// length L leaves one of L-1 at i+1, so the farthest end in reach never grows
// as i falls. Kept ordered by rising cost from the farthest end, so each step
// is constant time.
class MatchEnds {
public:
    explicit MatchEnds(CostRing &cost) : cost_(cost) {}

    void clear() { near_ = far_ = 0; }

    // Farther ends that cost as much are never the cheapest again.
    void enter(size_t end) {
        while (near_ != far_ && cost_[slot(near_)] >= cost_[end])
            ++near_;
        slot(--near_) = end;
    }

    void dropBeyond(size_t reach) {
        while (near_ != far_ && cheapest() > reach)
            --far_;
    }

    bool empty() const { return near_ == far_; }
    size_t cheapest() const { return slot(far_ - 1); }

private:
    size_t &slot(unsigned k) { return ends_[k & 31]; }
    size_t slot(unsigned k) const { return ends_[k & 31]; }

    CostRing &cost_;
    size_t ends_[32];  // at most 17 in use
    unsigned near_ = 0, far_ = 0;
};

// Inside a long stretch of full matches (erased flash, repeated patterns) the
// costs settle into repeating every 18 positions, `rise` apart. Once the 36
// costs from i on do, each position below i down to the stretch's end costs
// `rise` more than the one 18 later and starts with the same item: they are
// copied. Returns the lowest position filled in (i when nothing repeats yet).
size_t skipRepeatingStretch(size_t i, uint8_t *items, CostRing &cost) {
    const uint32_t rise = cost[i] - cost[i + kMaxMatch];
    uint32_t period[kMaxMatch];
    for (unsigned k = 0; k < kMaxMatch; ++k) {
        period[k] = cost[i + k];
        if (period[k] != cost[i + k + kMaxMatch] + rise)
            return i;
    }
    // Below i the array still holds the longest matches.
    size_t bottom = i;
    constexpr uint64_t kAllFull = 0x0101010101010101ull * kMaxMatch;
    uint64_t eight;
    while (bottom >= 8 && (std::memcpy(&eight, items + bottom - 8, 8), eight == kAllFull))
        bottom -= 8;
    while (bottom > 0 && items[bottom - 1] == kMaxMatch)
        --bottom;
    size_t k = i;
    for (; k - bottom >= kMaxMatch; k -= kMaxMatch)
        std::memcpy(items + k - kMaxMatch, items + k, kMaxMatch);
    for (; k > bottom; --k)
        items[k - 1] = items[k - 1 + kMaxMatch];
    // Only the lowest 36 costs are looked at again.
    for (size_t p = std::min(i, bottom + 2 * kMaxMatch); p-- > bottom;) {
        const size_t periods = (i - p + kMaxMatch - 1) / kMaxMatch;
        cost[p] = period[p + periods * kMaxMatch - i] + uint32_t(periods) * rise;
    }
    return bottom;
}

// Backward pass: the fewest bits from each position to the block end, and the
// item that starts the cheapest way on from there, written over `longest` (1
// for a literal, else the match length). Every length up to the longest is
// there at the same distance, so a match at i costs 17 plus the least cost over
// [i+3, i+longest].
void chooseItems(size_t count, uint8_t *longest) {
    CostRing cost;
    MatchEnds ends(cost);
    cost[count] = 0;
    size_t full = 0;     // positions from i up with a full 18-byte match
    bool skipped = false;  // the ends miss the positions just copied
    for (size_t i = count; i-- > 0;) {
        const unsigned len = unsigned(std::min<size_t>(longest[i], count - i));
        if (skipped) {
            ends.clear();
            for (size_t end = std::min(count, i + kMaxMatch); end > i + kMinMatch; --end)
                ends.enter(end);
            skipped = false;
        }
        full = len == kMaxMatch ? full + 1 : 0;
        if (i + kMinMatch <= count)
            ends.enter(i + kMinMatch);
        ends.dropBeyond(i + len);

        uint32_t best = cost[i + 1] + kLiteralBits;
        unsigned step = 1;
        if (!ends.empty() && cost[ends.cheapest()] + kMatchBits < best) {
            best = cost[ends.cheapest()] + kMatchBits;
            step = unsigned(ends.cheapest() - i);
        }
        cost[i] = best;
        longest[i] = uint8_t(step);

        if (full >= 2 * kMaxMatch && full % kMaxMatch == 0) {
            const size_t bottom = skipRepeatingStretch(i, longest, cost);
            skipped = bottom != i;
            i = bottom;
        }
    }
}

size_t encodeOptimal(const uint8_t *source, size_t n, uint8_t *destination) {
    MatchFinder finder(source, n);
    StreamWriter out(destination);
    const size_t capacity = std::min(n, kBlock);
    // Filled by the finder before use: no need to clear them.
    const std::unique_ptr<uint8_t[]> longest(new uint8_t[capacity]);
    const std::unique_ptr<uint16_t[]> distance(new uint16_t[capacity]);

    for (size_t start = 0; start < n; start += capacity) {
        const size_t count = std::min(capacity, n - start);
        finder.find(count, longest.get(), distance.get());
        chooseItems(count, longest.get());
        for (size_t i = 0; i < count; i += longest[i]) {
            if (longest[i] == 1)
                out.literal(source[start + i]);
            else
                out.match(start + i, distance[i], longest[i]);
        }
    }
    return out.size();
}

}  // namespace

extern "C" int32_t LzssCompress(const uint8_t *source, int32_t sourceLength,
                                uint8_t *destination, int32_t *destinationLength) {
    return encodeChecked(encodeOptimal, source, sourceLength, destination, destinationLength);
}

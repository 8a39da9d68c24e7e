// The optimal parser: the exact longest match at every position, then the
// cheapest way through the input by a backward pass over the item costs.
#include "LZSSDLL.h"

#include "LzssMatchFinder.h"
#include "LzssStreamWriter.h"

#include <algorithm>
#include <vector>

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

size_t encodeOptimal(const uint8_t *source, size_t n, uint8_t *destination) {
    MatchFinder finder(source, n);
    StreamWriter out(destination);
    const size_t capacity = std::min(n, kBlock);
    std::vector<uint8_t> longest(capacity);
    std::vector<uint16_t> distance(capacity);
    // Bits from each position to the block end; the slack past the end is only
    // ever read under a mask.
    std::vector<uint32_t> cost(capacity + kMaxMatch + 1, 0);

    for (size_t start = 0; start < n; start += capacity) {
        const size_t count = std::min(capacity, n - start);
        finder.find(count, longest.data(), distance.data());

        cost[count] = 0;
        for (size_t i = count; i-- > 0;) {
            uint32_t best = cost[i + 1] + kLiteralBits;
            const unsigned reach = unsigned(std::min<size_t>(longest[i], count - i));
            if (reach >= kMinMatch) {
                // Every length up to the longest is there at the same distance.
                uint32_t cheapest = UINT32_MAX;
                for (unsigned len = kMinMatch; len <= kMaxMatch; ++len)
                    cheapest = std::min(cheapest, len <= reach ? cost[i + len] : UINT32_MAX);
                best = std::min(best, cheapest + kMatchBits);
            }
            cost[i] = best;
        }

        // Follow the cheapest path: the first item whose cost adds up. A match
        // that adds up is found no longer than the one the backward pass chose.
        for (size_t i = 0; i < count;) {
            if (cost[i] == cost[i + 1] + kLiteralBits) {
                out.literal(source[start + i]);
                ++i;
                continue;
            }
            unsigned len = kMinMatch;
            while (cost[i + len] + kMatchBits != cost[i])
                ++len;
            out.match(start + i, distance[i], len);
            i += len;
        }
    }
    return out.size();
}

}  // namespace

extern "C" int32_t LzssCompress(const uint8_t *source, int32_t sourceLength,
                                uint8_t *destination, int32_t *destinationLength) {
    return encodeChecked(encodeOptimal, source, sourceLength, destination, destinationLength);
}

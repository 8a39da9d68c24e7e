/*
 * Encodes the input in one forward pass, up to 65536 positions at a time, writing at each position
 * not yet covered the longest match found there, or else a literal.
 */
#include "LzssGreedy.h"

#include "LzssMatchFinder.h"
#include "LzssStreamWriter.h"

#include <algorithm>
#include <vector>

namespace lzss {

namespace {

size_t encodeGreedy(const uint8_t *source, size_t n, uint8_t *destination) {
    constexpr size_t kStep = size_t(1) << 16;
    MatchFinder finder(source, n);
    StreamWriter out(destination);
    std::vector<uint8_t> longest(std::min(n, kStep));
    std::vector<uint16_t> distance(longest.size());
    size_t next = 0;  // first position not yet covered by an item
    for (size_t start = 0; start < n; start += kStep) {
        const size_t count = std::min(kStep, n - start);
        finder.find(count, longest.data(), distance.data());
        // A match may run past the step's end, so the next step starts where it stopped: 18 bytes
        // at 65530 put next at 65548, and the second step begins at k = 12.
        for (size_t k = next - start; k < count; k = next - start) {
            if (longest[k] >= kMinMatch) {
                out.match(start + k, distance[k], longest[k]);
                next += longest[k];
            } else {
                out.literal(source[start + k]);
                ++next;
            }
        }
    }
    return out.size();
}

}  // namespace

int32_t CompressGreedy(const uint8_t *source, int32_t sourceLength, uint8_t *destination,
                       int32_t *destinationLength) {
    return encodeChecked(encodeGreedy, source, sourceLength, destination, destinationLength);
}

}  // namespace lzss

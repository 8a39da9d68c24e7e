// The greedy encoder, as the classic reference encoder parses: the longest
// match at each position if it has 3 bytes or more, else a literal. A yardstick
// for the optimal parser in the tests and the benchmark.
#pragma once

#include <cstdint>

namespace lzss {

// Same contract as LzssCompress.
int32_t CompressGreedy(const uint8_t *source, int32_t sourceLength, uint8_t *destination,
                       int32_t *destinationLength);

}  // namespace lzss

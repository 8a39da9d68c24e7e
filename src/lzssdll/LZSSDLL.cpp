// Placeholder encoder: literals only (a valid stream). Replaced by the optimal parser.
#include "LZSSDLL.h"

extern "C" int32_t LzssCompress(const uint8_t *source, int32_t sourceLength,
                                uint8_t *destination, int32_t *destinationLength) {
    int32_t out = 0;
    for (int32_t i = 0; i < sourceLength; ++i) {
        if (i % 8 == 0)
            destination[out++] = 0xFF;
        destination[out++] = source[i];
    }
    *destinationLength = out;
    return out;
}

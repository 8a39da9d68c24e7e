/*
 * Rebuilds the original bytes by replaying the items behind each flag byte against a 4096-byte
 * ring that also takes in every output byte, so a match can copy what it has just written.
 */
#include "LzssDecode.h"

std::vector<uint8_t> LzssDecode(const uint8_t *src, size_t n, size_t limit) {
    constexpr unsigned N = 4096, F = 18, Threshold = 2;
    uint8_t ring[N];
    for (unsigned i = 0; i < N - F; ++i)
        ring[i] = ' ';
    for (unsigned i = N - F; i < N; ++i)
        ring[i] = 0;
    unsigned r = N - F;
    std::vector<uint8_t> out;
    size_t pos = 0;
    unsigned flags = 0;  // high byte counts the bits left
    while (pos < n && out.size() < limit) {
        flags >>= 1;
        // The 0xFF in the high byte lasts for eight items; after the eighth shift bit 8 is 0 and a
        // new flag byte is due.
        if ((flags & 0x100) == 0) {
            flags = src[pos++] | 0xFF00u;
            if (pos >= n)
                break;
        }
        if (flags & 1) {
            const uint8_t c = src[pos++];
            out.push_back(c);
            ring[r] = c;
            r = (r + 1) & (N - 1);
        } else {
            if (pos + 1 >= n)
                break;  // a lone first half of a match: the stream was cut
            unsigned i = src[pos++];
            unsigned j = src[pos++];
            i |= (j & 0xF0) << 4;
            // The loop below includes j, so a low nibble of 0 becomes 2 and copies 3 bytes.
            j = (j & 0x0F) + Threshold;
            for (unsigned k = 0; k <= j && out.size() < limit; ++k) {
                const uint8_t c = ring[(i + k) & (N - 1)];
                out.push_back(c);
                ring[r] = c;
                r = (r + 1) & (N - 1);
            }
        }
    }
    return out;
}

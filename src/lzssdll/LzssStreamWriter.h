// Writes literals and matches in the loader's stream layout (internal).
#pragma once

#include "LzssMatchFinder.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace lzss {

// Groups of up to eight items behind a flag byte, bit 1 = literal, read from
// the least significant bit up. The caller provides room for n + ceil(n/8)
// bytes, which is what n literals take and more than any other parse.
class StreamWriter {
public:
    explicit StreamWriter(uint8_t *out) : out_(out) {}

    void literal(uint8_t byte) {
        item(true);
        out_[size_++] = byte;
    }

    // A match for the input position `at`: the loader sees where it starts in
    // its ring, not how far back.
    void match(size_t at, unsigned distance, unsigned length) {
        item(false);
        const unsigned start = unsigned(kStartPosition + at - distance) & (kRingSize - 1);
        out_[size_++] = uint8_t(start);
        out_[size_++] = uint8_t(((start >> 4) & 0xF0) | (length - kMinMatch));
    }

    size_t size() const { return size_; }

private:
    void item(bool isLiteral) {
        if (bit_ == 8) {
            flags_ = size_++;
            out_[flags_] = 0;
            bit_ = 0;
        }
        if (isLiteral)
            out_[flags_] |= uint8_t(1u << bit_);
        ++bit_;
    }

    uint8_t *out_;
    size_t size_ = 0;
    size_t flags_ = 0;
    unsigned bit_ = 8;
};

// The largest input whose worst-case output length still fits in int32_t.
constexpr int32_t kMaxSourceLength = int32_t((int64_t(INT32_MAX) * 8 - 7) / 9);

using Encoder = size_t (*)(const uint8_t *source, size_t length, uint8_t *destination);

// The checks and the length report shared by the library's entry points. Should
// the encoder run out of memory, literals alone still make a valid stream.
inline int32_t encodeChecked(Encoder encode, const uint8_t *source, int32_t sourceLength,
                             uint8_t *destination, int32_t *destinationLength) {
    size_t size = 0;
    if (source && destination && sourceLength > 0 && sourceLength <= kMaxSourceLength) {
        try {
            size = encode(source, size_t(sourceLength), destination);
        } catch (const std::bad_alloc &) {
            StreamWriter out(destination);
            for (int32_t i = 0; i < sourceLength; ++i)
                out.literal(source[i]);
            size = out.size();
        }
    }
    if (destinationLength)
        *destinationLength = int32_t(size);
    return int32_t(size);
}

}  // namespace lzss

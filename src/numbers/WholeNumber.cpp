/*
 * Reads digits one by one into a 64-bit number; ReadNumberIn adds a lower bound to that reading.
 */
#include "WholeNumber.h"

TNumberRead ReadWholeNumber(std::string_view text, uint64_t largest, uint64_t *value, int base) {
    if (text.empty())
        return TNumberRead::NotANumber;
    uint64_t v = 0;
    // The bound is checked before multiplying, so v cannot wrap: with largest 255 and v 25, a
    // digit 6 gives (255 - 6) / 10 = 24, less than 25, hence too large.
    bool tooLarge = false;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return TNumberRead::NotANumber;
        // Read on to the end all the same: a letter after twenty digits is
        // still no number.
        if (!tooLarge && (uint64_t(digit) > largest || v > (largest - uint64_t(digit)) / uint64_t(base)))
            tooLarge = true;
        else if (!tooLarge)
            v = v * uint64_t(base) + uint64_t(digit);
    }
    if (tooLarge)
        return TNumberRead::TooLarge;
    *value = v;
    return TNumberRead::Ok;
}

bool ReadNumberIn(std::string_view text, int64_t lo, int64_t hi, int64_t *value) {
    uint64_t v = 0;
    // A negative `lo` is refused outright, and `value` is written only on success.
    if (lo < 0 || ReadWholeNumber(text, uint64_t(hi), &v) != TNumberRead::Ok || int64_t(v) < lo)
        return false;
    *value = int64_t(v);
    return true;
}

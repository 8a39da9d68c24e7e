/*
 * Copies a string character by character, replacing what is malformed or picked by the caller with
 * \xNN. Decode judges the bytes at one position and gives their length, by which EscapeText moves
 * on.
 */
#include "ShownText.h"

namespace {
// The character at `i` and its length in bytes; -1 (length 1) for a byte
// that begins no well-formed one: overlong forms, surrogates and numbers
// past U+10FFFF are not characters.
int Decode(const std::string &s, size_t i, size_t *length) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    *length = 1;
    if (b < 0x80)
        return b;
    // 0x80 to 0xC1 give 0, being continuation bytes or overlong leads; 0xF5 and up give 3 here and
    // are refused on the next line.
    const size_t n = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || b >= 0xF5 || i + n > s.size())
        return -1;
    // The mask keeps the lead byte's payload: for C3 A9, 0xC3 & 0x1F is 3, and the loop makes it
    // 0xE9.
    int cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    const int least[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 decodes to 0, below the 0x800 that three bytes must reach, so it is refused as
    // overlong.
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return -1;
    *length = n;
    return cp;
}

std::string Hex(unsigned value) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("\\x") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}
}  // namespace

std::string EscapeText(const std::string &utf8, bool (*escaped)(int codePoint)) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        size_t length = 1;
        const int cp = Decode(utf8, i, &length);
        if (cp < 0)
            out += Hex(static_cast<unsigned char>(utf8[i]));
        else if (escaped && escaped(cp))
            out += Hex(unsigned(cp));
        else
            out.append(utf8, i, length);
        // After a bad byte this is 1, so the byte behind it is tried afresh as a start.
        i += length;
    }
    return out;
}

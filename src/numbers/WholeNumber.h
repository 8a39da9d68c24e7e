// The one reading of a number the program takes from outside: the command
// line, the number store, the journal, the database. Digits only: no sign,
// no blanks or line ends around it, nothing after it, so "5 " or "+05" is
// refused rather than read as something the writer may not have meant.
#pragma once

#include <cstdint>
#include <string_view>

enum class TNumberRead {
    Ok,
    NotANumber,  // empty, or anything but the base's digits
    TooLarge,    // digits only, but above `largest`
};

// Decimal (base 10) or hexadecimal (base 16, the digits after any "0x", either
// case), up to `largest`. `text` is bytes: any byte but an ASCII digit (a
// digit of another script in UTF-8 too) makes it no number.
TNumberRead ReadWholeNumber(std::string_view text, uint64_t largest, uint64_t *value, int base = 10);

// A bounded whole number as an option takes it: `lo` to `hi`. False when it is
// no number or out of bounds.
bool ReadNumberIn(std::string_view text, int64_t lo, int64_t hi, int64_t *value);

// The one reading of a number the program takes from outside: the command
// line, the number store, the journal, the database. Digits only: no sign,
// no blanks or line ends around it, nothing after it, so "5 " or "+05" is
// refused rather than read as something the writer may not have meant.
#pragma once

#include <QString>
#include <QStringView>

enum class TNumberRead {
    Ok,
    NotANumber,  // empty, or anything but the base's digits
    TooLarge,    // digits only, but above `largest`
};

// Decimal (base 10) or hexadecimal (base 16, the digits after any "0x", either
// case), up to `largest`.
TNumberRead ReadWholeNumber(QStringView text, quint64 largest, quint64 *value, int base = 10);

// A bounded whole number as an option takes it: `lo` to `hi`. False when it is
// no number or out of bounds.
bool ReadNumberIn(QStringView text, qint64 lo, qint64 hi, qint64 *value);

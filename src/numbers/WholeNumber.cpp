#include "WholeNumber.h"

#include <limits>

TNumberRead ReadWholeNumber(QStringView text, quint64 largest, quint64 *value, int base) {
    if (text.isEmpty())
        return TNumberRead::NotANumber;
    quint64 v = 0;
    bool tooLarge = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        else
            return TNumberRead::NotANumber;
        // Read on to the end all the same: a letter after twenty digits is
        // still no number.
        if (!tooLarge && (quint64(digit) > largest || v > (largest - quint64(digit)) / quint64(base)))
            tooLarge = true;
        else if (!tooLarge)
            v = v * quint64(base) + quint64(digit);
    }
    if (tooLarge)
        return TNumberRead::TooLarge;
    *value = v;
    return TNumberRead::Ok;
}

bool ReadNumberIn(QStringView text, qint64 lo, qint64 hi, qint64 *value) {
    quint64 v = 0;
    if (lo < 0 || ReadWholeNumber(text, quint64(hi), &v) != TNumberRead::Ok || qint64(v) < lo)
        return false;
    *value = qint64(v);
    return true;
}

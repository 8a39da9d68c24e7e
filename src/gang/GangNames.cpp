/*
 * Walks two names side by side, comparing runs of digits by value and other characters one by one;
 * the first difference decides.
 */
#include "GangNames.h"

bool TNaturalLess::operator()(const QString &a, const QString &b) const {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // By value: leading zeros aside, the longer number is the larger.
            const QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            const auto value = [](QStringView v) {
                qsizetype k = 0;
                // Stops before the last digit: "007" becomes "7", but "000" keeps one 0.
                while (k + 1 < v.size() && v[k] == QLatin1Char('0'))
                    ++k;
                return v.mid(k);
            };
            const QStringView tx = value(x), ty = value(y);
            // For ttyUSB2 and ttyUSB10, 1 digit against 2 decides; no integer is made that could
            // overflow.
            if (tx.size() != ty.size())
                return tx.size() < ty.size();
            if (const int c = tx.compare(ty))
                return c < 0;
            // Equal values, as 7 and 07: fewer zeros go first, so different names never tie.
            if (x.size() != y.size())
                return x.size() < y.size();
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

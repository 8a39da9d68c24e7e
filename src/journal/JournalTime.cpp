/*
 * Turns the text of a run's time into a QDateTime, trying a fixed-position parser first and Qt's
 * only when that one refuses. The parser is one template over the character type, so UTF-8 and
 * UTF-16 text go through the same checks. It works out the UTC instant by integer arithmetic, and
 * a QDateTime is built from that instant and the offset.
 */
#include "JournalTime.h"

#include <QString>

namespace {

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar, as QDate counts them.
qint64 DaysFromEpoch(int year, int month, int day) {
    // January and February count as the end of the year before, so a leap day falls last in its
    // year. For 1970-01-01 that gives year 1969, era 4, year 369 of the era and day 306: 584388 +
    // 135080 - 719468 = 0.
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = int(year - era * 400);
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool LeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : days[month - 1];
}

// YYYY-MM-DDTHH:MM:SS, then .mmm or nothing, then Z or +HH:MM or -HH:MM:
// nothing else, every field within its range, so Qt's reader would read the
// same instant and offset.
template <class TChar>
bool ReadForm(const TChar *text, size_t size, TJournalTime *time) {
    // Nineteen characters of date and time, then Z (20), .mmmZ (24), an offset (25) or .mmm and an
    // offset (29). The fixed positions read below rely on this.
    if (size != 20 && size != 24 && size != 25 && size != 29)
        return false;
    bool ok = true;
    const auto digits = [&](size_t at, size_t count) {
        int value = 0;
        for (size_t i = at; i < at + count; ++i) {
            const auto c = text[i];
            ok = ok && c >= '0' && c <= '9';
            value = value * 10 + int(c - '0');
        }
        return value;
    };
    const auto is = [&](size_t at, char c) { return text[at] == TChar(c); };
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!ok || !is(4, '-') || !is(7, '-') || !is(10, 'T') || !is(13, ':') || !is(16, ':'))
        return false;
    size_t at = 19;
    int ms = 0;
    if (is(at, '.')) {
        // A 20-character text ending in a dot would have its milliseconds read past the end.
        if (size < 24)
            return false;
        ms = digits(at + 1, 3);
        at += 4;
    }
    int offset = 0;
    if (at + 1 == size && is(at, 'Z')) {
        offset = 0;
    } else if (at + 6 == size && (is(at, '+') || is(at, '-')) && is(at + 3, ':')) {
        const int hours = digits(at + 1, 2), minutes = digits(at + 4, 2);
        if (hours > 23 || minutes > 59)
            return false;
        offset = (is(at, '-') ? -1 : 1) * (hours * 3600 + minutes * 60);
    } else {
        return false;
    }
    // ok is asked again for the digits of the milliseconds and offset. The month is checked before
    // DaysInMonth, which indexes its table by it.
    if (!ok || year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    const qint64 local = DaysFromEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // 06:01:15+01:00 is 05:01:15 UTC, so the offset is taken away.
    time->utcMs = (local - offset) * 1000 + ms;
    time->offsetSeconds = offset;
    return true;
}

QDateTime Of(const TJournalTime &time) {
    // +00:00 and -00:00 come out as UTC too, just as Z does.
    return time.offsetSeconds == 0 ? QDateTime::fromMSecsSinceEpoch(time.utcMs, Qt::UTC)
                                   : QDateTime::fromMSecsSinceEpoch(time.utcMs, Qt::OffsetFromUTC, time.offsetSeconds);
}

}  // namespace

bool ReadJournalTimeForm(std::string_view text, TJournalTime *time) { return ReadForm(text.data(), text.size(), time); }

bool ReadJournalTimeForm(QStringView text, TJournalTime *time) {
    return ReadForm(text.utf16(), size_t(text.size()), time);
}

QDateTime ReadJournalTime(QStringView text) {
    TJournalTime time;
    return ReadJournalTimeForm(text, &time) ? Of(time) : QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
}

// The bytes are converted to a QString only for Qt's reader.
QDateTime ReadJournalTime(std::string_view utf8) {
    TJournalTime time;
    return ReadJournalTimeForm(utf8, &time)
               ? Of(time)
               : QDateTime::fromString(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), Qt::ISODateWithMs);
}

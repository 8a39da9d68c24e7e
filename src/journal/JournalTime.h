// A run's end as the journal and the table write it: ISO 8601 with the
// zone's offset, "2026-12-14T06:01:15+01:00" or "2026-12-14T06:01:15Z", the
// table's to the millisecond ("2026-12-14T06:01:15.250Z"). That one form is
// read here by hand, as a large journal holds a million of them; any other
// text goes to Qt's ISO 8601 reader, so a time reads the same either way.
#pragma once

#include <QDateTime>
#include <QStringView>

#include <string_view>

// A time in the journal's form: the instant, and the offset it was written with.
struct TJournalTime {
    qint64 utcMs = 0;
    int offsetSeconds = 0;
};
// False for any text not in the form (Qt's reader may still take it).
bool ReadJournalTimeForm(std::string_view text, TJournalTime *time);
bool ReadJournalTimeForm(QStringView text, TJournalTime *time);

// As QDateTime::fromString(text, Qt::ISODateWithMs) gives it: the same
// instant, in UTC when the offset is 0, else at the offset written.
QDateTime ReadJournalTime(QStringView text);
QDateTime ReadJournalTime(std::string_view utf8);

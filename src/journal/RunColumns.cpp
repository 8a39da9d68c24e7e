#include "RunColumns.h"

#include "RawNames.h"
#include "WholeNumber.h"

#include <QDateTime>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace {

// Text as it is. A name shows its bytes that are not UTF-8 as \xNN, as the
// log does, and reads back as shown.
template <QString TJournalEntry::*field>
QString AsIs(const TJournalEntry &e, TRunPlace) {
    return e.*field;
}
template <QString TJournalEntry::*field>
QString Shown(const TJournalEntry &e, TRunPlace) {
    return ShowName(e.*field);
}
template <QString TJournalEntry::*field>
void Take(TJournalEntry &e, const QString &text, TRunPlace) {
    e.*field = text;
}

// With the zone's offset; the table's to the millisecond. A row comes back in
// the station's local time, whatever zone the server hands it in.
QString WriteTime(const TJournalEntry &e, TRunPlace place) {
    return e.when.toOffsetFromUtc(e.when.offsetFromUtc())
        .toString(place == TRunPlace::Journal ? Qt::ISODate : Qt::ISODateWithMs);
}
void ReadTime(TJournalEntry &e, const QString &text, TRunPlace place) {
    e.when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (place == TRunPlace::Database)
        e.when = e.when.toLocalTime();
}

// A status or an attempt: a whole number the size of an int.
bool ReadCount(const QString &text, int *value) {
    int64_t v = 0;
    if (!ReadNumberIn(text.toStdString(), 0, INT_MAX, &v))
        return false;
    *value = int(v);
    return true;
}
QString WriteStatus(const TJournalEntry &e, TRunPlace) { return QString::number(e.status); }
void ReadStatus(TJournalEntry &e, const QString &text, TRunPlace) {
    if (!ReadCount(text, &e.status))
        e.status = 0;
}
QString WriteAttempt(const TJournalEntry &e, TRunPlace) { return QString::number(e.attempt); }
void ReadAttempt(TJournalEntry &e, const QString &text, TRunPlace) {
    int attempt = 1;
    e.attempt = ReadCount(text, &attempt) ? std::max(1, attempt) : 1;
}

// How far a run got: a count, 0 when it is none.
template <int TJournalEntry::*field>
QString WriteCountOf(const TJournalEntry &e, TRunPlace) {
    return QString::number(e.*field);
}
template <int TJournalEntry::*field>
void ReadCountOf(TJournalEntry &e, const QString &text, TRunPlace) {
    if (!ReadCount(text, &(e.*field)))
        e.*field = 0;
}

// Digits, then maybe a point and more digits: what either place holds, the
// table's double precision as the server writes it included. No sign, no
// exponent, nothing around it.
bool ReadSeconds(const QString &text, double *value) {
    const std::string bytes = text.toStdString();
    const std::string_view all(bytes);
    const size_t point = all.find('.');
    uint64_t digits = 0;
    constexpr uint64_t kAny = std::numeric_limits<uint64_t>::max();
    if (ReadWholeNumber(all.substr(0, point), kAny, &digits) != TNumberRead::Ok)
        return false;
    if (point != all.npos && ReadWholeNumber(all.substr(point + 1), kAny, &digits) != TNumberRead::Ok)
        return false;
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok;
}
QString WriteSeconds(const TJournalEntry &e, TRunPlace place) {
    return QString::number(e.seconds, 'f', place == TRunPlace::Journal ? 1 : 3);
}
void ReadSecondsOf(TJournalEntry &e, const QString &text, TRunPlace) {
    if (!ReadSeconds(text, &e.seconds))
        e.seconds = 0;
}

// A board's number, as large as any field holds; empty without --serial.
void ReadSerial(TJournalEntry &e, const QString &text, TRunPlace) {
    uint64_t number = 0;
    e.serial = ReadWholeNumber(text.toStdString(), std::numeric_limits<uint64_t>::max(), &number) == TNumberRead::Ok
                   ? QString::number(number)
                   : QString();
}

const char kNotNull[] = " NOT NULL";
// The server's own text for a timestamptz depends on the session's settings:
// the time is read as ISO 8601 in UTC instead.
const char kIsoUtc[] = "to_char(finished_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

// In the journal's order. Later columns come last in the journal so that the
// columns before keep their places; the table's places are those of the tables
// earlier programs made.
const TRunColumn kColumns[] = {
    // The one time of the run's end: the journal's `time` is the table's `finished_at`.
    {"time", "finished_at", 2, "timestamptz", kNotNull, kIsoUtc, WriteTime, ReadTime},
    {"port", "port", 3, "text", kNotNull, nullptr, Shown<&TJournalEntry::port>, Take<&TJournalEntry::port>},
    {"by_id", "by_id", 4, "text", kNotNull, nullptr, Shown<&TJournalEntry::byId>, Take<&TJournalEntry::byId>},
    {"usb_serial", "usb_serial", 5, "text", kNotNull, nullptr, AsIs<&TJournalEntry::usbSerial>,
     Take<&TJournalEntry::usbSerial>},
    {"image", "image", 6, "text", kNotNull, nullptr, Shown<&TJournalEntry::image>, Take<&TJournalEntry::image>},
    {"sha256", "sha256", 7, "text", kNotNull, nullptr, AsIs<&TJournalEntry::sha256>, Take<&TJournalEntry::sha256>},
    {"ending", "ending", 8, "text", kNotNull, nullptr, AsIs<&TJournalEntry::ending>, Take<&TJournalEntry::ending>},
    {"status", "status", 9, "integer", kNotNull, nullptr, WriteStatus, ReadStatus},
    {"seconds", "seconds", 10, "double precision", kNotNull, nullptr, WriteSeconds, ReadSecondsOf},
    {"attempt", "attempt", 11, "integer", kNotNull, nullptr, WriteAttempt, ReadAttempt},
    // NULL in the table without --serial.
    {"serial", "serial", 13, "numeric(20,0)", "", nullptr, AsIs<&TJournalEntry::serial>, ReadSerial},
    {"sent_sha256", "sent_sha256", 14, "text", kNotNull, nullptr, AsIs<&TJournalEntry::sentSha256>,
     Take<&TJournalEntry::sentSha256>},
    // The gang view's board: one plugging of a device.
    {"board", "board", 12, "text", kNotNull, nullptr, AsIs<&TJournalEntry::board>, Take<&TJournalEntry::board>},
    // Given by the station: a line or a row written again after a crash goes in once.
    {"run_id", "run_id", 0, "uuid", " NOT NULL UNIQUE", nullptr, AsIs<&TJournalEntry::runId>,
     Take<&TJournalEntry::runId>},
    // The journal's only, so far: how far the run got, for a restarted view's row.
    {"percent", nullptr, -1, "integer", kNotNull, nullptr, WriteCountOf<&TJournalEntry::percent>,
     ReadCountOf<&TJournalEntry::percent>},
    {"block", nullptr, -1, "integer", kNotNull, nullptr, WriteCountOf<&TJournalEntry::block>,
     ReadCountOf<&TJournalEntry::block>},
    {"blocks", nullptr, -1, "integer", kNotNull, nullptr, WriteCountOf<&TJournalEntry::blocks>,
     ReadCountOf<&TJournalEntry::blocks>},
    // The table's only. Bytes not UTF-8 as \xNN: two stations stay apart.
    {nullptr, "station", 1, "text", kNotNull, nullptr, Shown<&TJournalEntry::station>, Take<&TJournalEntry::station>},
};

}  // namespace

bool TRunColumn::TakesNull() const { return !std::strstr(constraints, "NOT NULL"); }

const QList<const TRunColumn *> &JournalColumns() {
    static const QList<const TRunColumn *> columns = [] {
        QList<const TRunColumn *> list;
        for (const TRunColumn &c : kColumns)
            if (c.journalName)
                list << &c;
        return list;
    }();
    return columns;
}

const QList<const TRunColumn *> &TableColumns() {
    static const QList<const TRunColumn *> columns = [] {
        const auto inTable = [](const TRunColumn &c) { return c.tableName != nullptr; };
        QList<const TRunColumn *> list(std::count_if(std::begin(kColumns), std::end(kColumns), inTable), nullptr);
        for (const TRunColumn &c : kColumns) {
            if (!inTable(c))
                continue;
            Q_ASSERT(c.tablePlace >= 0 && c.tablePlace < list.size() && !list[c.tablePlace]);
            list[c.tablePlace] = &c;
        }
        return list;
    }();
    return columns;
}

QJsonObject RunRow(const TJournalEntry &entry) {
    QJsonObject row;
    for (const TRunColumn *c : TableColumns())
        row.insert(QLatin1String(c->tableName), c->write(entry, TRunPlace::Database));
    return row;
}

TJournalEntry RunFromValues(const QStringList &values) {
    TJournalEntry entry;
    qsizetype place = 0;
    for (const TRunColumn *c : TableColumns())
        c->read(entry, values.value(place++), TRunPlace::Database);
    return entry;
}

TJournalEntry RunFromRow(const QJsonObject &row) {
    TJournalEntry entry;
    for (const TRunColumn *c : TableColumns())
        c->read(entry, row.value(QLatin1String(c->tableName)).toString(), TRunPlace::Database);
    return entry;
}

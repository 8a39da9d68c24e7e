// The columns of a finished run's record, one table for both places a run is
// kept: the run journal's CSV lines and the line database's rows (sent to the
// table, waiting in the spool, or in a begun run's file). The journal's
// header, its lines and their reading back, the table's CREATE TABLE, INSERT
// and SELECT, and RunRow/RunFromRow are all made from it, so that no two of
// them can disagree on a column's name, its place or its text.
#pragma once

#include "RunRecord.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// Where a value is written to or read from: each keeps its own text for the
// time and the seconds, as files and tables written by earlier programs do.
enum class TRunPlace {
    Journal,   // a CSV line: time to the second, seconds to a tenth
    Database,  // a row of the table: time to the millisecond, seconds to a thousandth
};

struct TRunColumn {
    const char *journalName;  // in the journal's header; null for a column the journal has not
    const char *tableName;    // in the database's table; null for a column the table has not
    int tablePlace;           // its place among the table's columns, from 0; -1 for none
    const char *sqlType;      // as the table declares it, and what a bound value is read as
    const char *constraints;  // after the type in CREATE TABLE: without NOT NULL, an empty value goes in as NULL
    // What SELECT reads the column as, as text; null for name::text.
    const char *selectedAs;
    QString (*write)(const TJournalEntry &, TRunPlace);
    // Takes the column's text into the entry. Numbers are read strictly, as
    // every number the program takes from outside; one that is no number of
    // the column's leaves the entry's default (status 0, attempt 1, seconds
    // 0, no serial).
    void (*read)(TJournalEntry &, const QString &, TRunPlace);

    bool TakesNull() const;
};

// The journal's columns in its order: time,port,by_id,usb_serial,image,
// sha256,ending,status,seconds,attempt,serial,sent_sha256,board,run_id,
// percent,block,blocks.
const QList<const TRunColumn *> &JournalColumns();
// The table's columns in its order (after its own id, before its recorded_at).
const QList<const TRunColumn *> &TableColumns();

// One run's row as it is spooled and sent: its values by the table's column
// names, as text, empty for none.
QJsonObject RunRow(const TJournalEntry &entry);
// The run a row (spooled, begun, or read back from the table) holds.
TJournalEntry RunFromRow(const QJsonObject &row);
// The same from the row's values in TableColumns()'s order, as SELECT reads them.
TJournalEntry RunFromValues(const QStringList &values);

// The numbers handed out on one PC: the last one taken, kept in a small file
// beside the journal. Every run, row and process takes its number under the
// file's lock, and the file is synced before the number is used, so no number
// is handed out twice, whatever becomes of the run that took it.
#pragma once

#include <QString>

enum class TTakeResult {
    Taken,
    Exhausted,  // every number of the range has been handed out
    Failed,     // the file could not be opened, locked, read or written
};

// The file's name, beside the journal.
extern const char kNumberStoreName[];

// Takes the next number of first..last: one past the last taken, or `first`
// when that lies below it. A range moved below numbers already handed out
// is exhausted rather than handed them again. `error` says why on Failed.
TTakeResult TakeNumber(const QString &path, quint64 first, quint64 last, quint64 *number, QString *error);


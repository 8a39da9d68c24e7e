// A made-up shift of a line: stations plugging boards one after another, each
// board run to one of a few fates (passed at once, passed on a retry, failed
// twice, cancelled...), board numbers taken line-wide with a few skipped. It
// tallies what it made, so a report can be checked against the journal, not
// against itself.
#pragma once

#include "RunJournal.h"

#include <QMap>
#include <QString>
#include <QStringList>

struct TMadeUpTally {
    int runs = 0, boards = 0, passed = 0, failed = 0, cancelled = 0, firstPass = 0, failedRuns = 0;
};

struct TMadeUpShift {
    QList<TJournalEntry> runs;           // in the order they ended
    QMap<QString, TMadeUpTally> station;  // by station name
    TMadeUpTally all;
    QMap<QString, int> failedRunsByEnding;
    quint64 firstNumber = 0, lastNumber = 0;
    int numbersCarried = 0, numbersSkipped = 0;
    QDateTime begins;
};

// The report's Boards row (up to first-pass yield) that the tally says it must read.
QStringList ExpectedBoardsRow(const QString &name, const TMadeUpTally &tally);

// `runs` runs over `stations` stations ("station-1"...), from 06:00 local on a
// fixed day; every `skipEvery`th board number is taken but never carried.
TMadeUpShift MakeShift(int runs, int stations, int skipEvery = 97);

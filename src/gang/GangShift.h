// The shift's figures: boards, not runs. A board is one plugging of a device:
// from its arrival on a port to its going. Its outcome is its last run's
// (passed, failed, cancelled, not started), so a board retried to a pass
// counts once, as passed; yield is passed of passed and failed. Every run
// names its board, so the figures come out the same from the finished runs
// as from the journal's records at start, and a restarted view keeps them.
#pragma once

#include "RunRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>

#include <limits>

class TGangShift {
public:
    // A pause longer than this between two runs begins a new shift.
    static constexpr qint64 kBreakSeconds = 2 * 3600;
    // For a report of a period: no pause begins a new shift.
    static constexpr qint64 kNoBreak = std::numeric_limits<qint64>::max();

    explicit TGangShift(qint64 breakSeconds = kBreakSeconds) : breakSeconds_(breakSeconds) {}

    // One finished run, of the board it names.
    void Add(const TJournalEntry &run);
    // The runs of the journal's last shift, when it ended less than a break before `now`.
    void AddJournal(const QList<TJournalEntry> &runs, const QDateTime &now);

    int Passed() const { return Count(kPassed); }
    int Failed() const { return Count(kFailed); }
    int Cancelled() const { return Count(kCancelled); }
    // Passed boards of the boards that passed or failed, 0 to 1; -1 before the first.
    double Yield() const;
    // Boards whose first run passed, of the boards that passed or failed; -1 before the first.
    double FirstPassYield() const;
    // Every board seen, whatever its outcome.
    int Boards() const { return int(last_.size()); }
    // Boards passed or failed per hour since the shift's first run began.
    double BoardsPerHour(const QDateTime &now) const;
    // Failed runs (retries included: a bad adapter fails every board it holds)
    // by ending and by port.
    QMap<QString, int> FailuresByEnding() const { return byEnding_; }
    // The same by the worker's reason, told from the run's ending: a journal
    // keeps no reply, so every wrong one is "wrong reply from the loader".
    QMap<QString, int> FailuresByReason() const { return byReason_; }
    QMap<QString, int> FailuresByPort() const { return byPort_; }
    // Boards passed and failed by the hour their last run ended in.
    struct THour {
        int passed = 0, failed = 0;
    };
    QMap<QDateTime, THour> ByHour() const;
    // When the first run began and the last one ended; invalid before the first.
    QDateTime Begun() const { return begun_; }
    QDateTime LastEnded() const { return lastWhen_; }
    // The last run of `board` this shift, or null.
    const TJournalEntry *LastRun(const QString &board) const;

private:
    enum TOutcome { kNotStarted, kPassed, kFailed, kCancelled };
    static TOutcome OutcomeOf(const TJournalEntry &run);
    int Count(TOutcome outcome) const;
    qint64 breakSeconds_;
    QHash<QString, TJournalEntry> last_;  // each board's last run, by board
    QHash<QString, bool> firstPassed_;    // by board: whether its first run passed
    QHash<QString, QString> unnamed_;     // runs recorded before boards had names: the board on a port
    QMap<QString, int> byEnding_, byReason_, byPort_;
    QDateTime begun_, lastWhen_;
};

// The shift's figures: boards, not runs. A board is one plugging of a device:
// from its arrival on a port to its going. Its outcome is its last run's
// (passed, failed, cancelled, not started), so a board retried to a pass
// counts once, as passed; yield is passed of passed and failed. Every run
// names its board, so the figures come out the same from the finished runs
// as from the journal's lines at start, and a restarted view keeps them.
#pragma once

#include "GangJournal.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>

class TGangShift {
public:
    // A pause longer than this between two runs begins a new shift.
    static constexpr qint64 kBreakSeconds = 2 * 3600;

    // One finished run, of the board it names.
    void Add(const TJournalEntry &run);
    // The runs of the journal's last shift, when it ended less than a break before `now`.
    void AddJournal(const QList<TJournalEntry> &runs, const QDateTime &now);

    int Passed() const { return Count(kPassed); }
    int Failed() const { return Count(kFailed); }
    int Cancelled() const { return Count(kCancelled); }
    // Passed boards of the boards that passed or failed, 0 to 1; -1 before the first.
    double Yield() const;
    // Boards passed or failed per hour since the shift's first run began.
    double BoardsPerHour(const QDateTime &now) const;
    // Failed runs (retries included: a bad adapter fails every board it holds)
    // by ending and by port.
    QMap<QString, int> FailuresByEnding() const { return byEnding_; }
    QMap<QString, int> FailuresByPort() const { return byPort_; }
    // The last run of `board` this shift, or null.
    const TJournalEntry *LastRun(const QString &board) const;

private:
    enum TOutcome { kNotStarted, kPassed, kFailed, kCancelled };
    int Count(TOutcome outcome) const;
    QHash<QString, TJournalEntry> last_;  // each board's last run, by board
    QHash<QString, QString> unnamed_;     // journal lines from before boards had names: the board on a port
    QMap<QString, int> byEnding_, byPort_;
    QDateTime begun_, lastWhen_;
};

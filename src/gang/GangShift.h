// The shift's figures: boards, not runs. A board is what sits on a port from
// its arrival to its going; retried to a pass it counts once, as passed. The
// figures come from the finished runs, the journal's at start included, so a
// restarted view keeps them.
#pragma once

#include "GangJournal.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QHash>

class TGangShift {
public:
    // A pause longer than this between two runs begins a new shift.
    static constexpr qint64 kBreakSeconds = 2 * 3600;

    // One finished run; attempt 1 is a new board on its port.
    void Add(const TJournalEntry &run);
    // The runs of the journal's last shift, when it ended less than a break before `now`.
    void AddJournal(const QList<TJournalEntry> &runs, const QDateTime &now);

    int Passed() const { return Count(1); }
    int Failed() const { return Count(2); }
    int Cancelled() const { return Count(3); }
    // Passed boards of the boards that passed or failed, 0 to 1; -1 before the first.
    double Yield() const;
    // Boards passed or failed per hour since the shift's first run began.
    double BoardsPerHour(const QDateTime &now) const;
    // Failed runs (retries included: a bad adapter fails every board it holds)
    // by ending and by port.
    QMap<QString, int> FailuresByEnding() const { return byEnding_; }
    QMap<QString, int> FailuresByPort() const { return byPort_; }

private:
    int Count(int outcome) const;
    QList<int> boards_;             // 1 passed, 2 failed, 3 cancelled: each board's last run
    QHash<QString, int> current_;   // the board now on a port, by port
    QMap<QString, int> byEnding_, byPort_;
    QDateTime begun_, last_;
};

// The shift's figures: boards, not runs. A board is one plugging of a device:
// from its arrival on a port to its going. Its outcome is its last run's
// (passed, failed, cancelled, not started), so a board retried to a pass
// counts once, as passed; yield is passed of passed and failed. Every run
// names its board, so the figures come out the same from the finished runs
// as from the journal's records at start, and a restarted view keeps them.
// The gang view counts with it, and the shift report once per station.
//
// Each board keeps only what the figures need (its first and last run's end
// and outcome), each run's outcome is decided once, and the figures are kept
// up to date as runs come, so a report of a million runs reads them as it
// goes; a board's runs may come in any order.
#pragma once

#include "RunOutcome.h"
#include "RunRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QTimeZone>

#include <limits>

// Local time of many instants with the time zone read once: the offset is
// looked up once for each hour it holds through.
class TLocalClock {
public:
    TLocalClock();
    // The local wall time of `utcMs`, as milliseconds from the epoch's local midnight.
    qint64 LocalMs(qint64 utcMs);

private:
    int OffsetSeconds(qint64 utcMs) const;
    QTimeZone zone_;
    qint64 hour_ = std::numeric_limits<qint64>::min();  // the UTC hour the offset holds through
    int offsetS_ = 0;
    bool wholeHour_ = false;
};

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
    // Adds the figures of another shift's boards, never the same boards as
    // these (another station's): a production line's figures are its stations'.
    void Include(const TGangShift &other);

    int Passed() const { return passed_; }
    int Failed() const { return failed_; }
    int Cancelled() const { return cancelled_; }
    // Passed boards of the boards that passed or failed, 0 to 1; -1 before the first.
    double Yield() const;
    // Boards whose first run passed, of the boards that passed or failed; -1 before the first.
    double FirstPassYield() const;
    // Every board seen, whatever its outcome.
    int Boards() const { return boardCount_; }
    // Boards passed or failed per hour from the start of the shift's earliest
    // run to `now` (at least a minute).
    double BoardsPerHour(const QDateTime &now) const;
    // Failed runs (retries included: a bad adapter fails every board it holds)
    // by ending and by port.
    QMap<QString, int> FailuresByEnding() const;
    // The same by the worker's reason, told from the run's ending: a journal
    // keeps no reply, so every wrong one is "wrong reply from the loader".
    QMap<QString, int> FailuresByReason() const;
    QMap<QString, int> FailuresByPort() const;
    // Failed runs by ending, each with the words the gang view's row says it
    // in: of one text with two statuses, the words of the one most runs ended with.
    struct TEndingCount {
        QString ending, words;
        int runs = 0;
    };
    QList<TEndingCount> FailedEndings() const;
    // Boards passed and failed by the hour their last run ended in.
    struct THour {
        int passed = 0, failed = 0;
    };
    QMap<QDateTime, THour> ByHour() const;
    // When the earliest run began and the latest one ended; invalid before the first.
    QDateTime Begun() const;
    QDateTime LastEnded() const { return lastWhen_; }
    // The last run of `board` this shift, or null (kept only with KeepLastRuns).
    const TJournalEntry *LastRun(const QString &board) const;
    // The gang view shows each board's last run again; a report needs only the figures.
    void KeepLastRuns(bool keep) { keepLast_ = keep; }

private:
    // What a board's figures need of it.
    struct TBoard {
        qint64 firstMs = 0, lastMs = 0;  // when its first and its last run ended
        TRunOutcome last = TRunOutcome::NotStarted;
        bool firstPassed = false;
    };
    // One ending (status and text) as the figures read it, decided once.
    struct TVerdict {
        TRunOutcome outcome = TRunOutcome::Failed;
        QString reason, words;  // a failure's
        int failedRuns = 0;
    };
    TVerdict &VerdictOf(int status, const QString &text);
    // What a board adds to the figures.
    void Count(const TBoard &board, int sign);

    qint64 breakSeconds_;
    bool keepLast_ = true;
    QHash<QString, TBoard> boards_;
    QHash<QString, TJournalEntry> last_;                 // with keepLast_: each board's last run
    QHash<QString, QString> unnamed_;                    // runs recorded before boards had names: the board on a port
    QHash<QPair<int, QString>, TVerdict> verdicts_;      // by status and ending
    QHash<QString, int> byPort_;
    QHash<qint64, THour> hours_;                         // by the local hour's number
    TLocalClock clock_;
    int boardCount_ = 0, passed_ = 0, failed_ = 0, cancelled_ = 0, firstPassed_ = 0;
    qint64 begunMs_ = std::numeric_limits<qint64>::max();
    QDateTime lastWhen_;  // of the run that ended last
    qint64 lastMs_ = 0;
};

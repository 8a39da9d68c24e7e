/*
 * Turns finished runs into figures per board that are current after each run, with no second pass
 * over old ones. A run added is first checked against the pause that ends a shift, then matched to
 * its board and its ending judged; the board's old share of the totals is taken out and its new
 * one put in. Failed runs are tallied apart from boards, by ending and by port, and are not taken
 * back when a board passes later. The queries only read these tallies, and whole shifts can be
 * summed.
 */
#include "GangShift.h"

#include "RawNames.h"

namespace {

constexpr qint64 kHourMs = 3600 * 1000;

// Rounds down where plain division rounds toward zero, so hours before 1970 get their own number:
// for -1 and 24 the quotient is 0, the remainder -1 and the signs differ, giving -1.
qint64 FloorDiv(qint64 a, qint64 b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

TLocalClock::TLocalClock() : zone_(QTimeZone::systemTimeZone()) {}

// Falls back on QDateTime's own local time when the system's zone could not be read as a valid
// one.
int TLocalClock::OffsetSeconds(qint64 utcMs) const {
    return zone_.isValid() ? zone_.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC))
                           : QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
}

// Remembers one UTC hour only, so runs in time order are cheap and jumping back and forth looks
// the offset up again. In an hour whose offset changes midway, wholeHour_ is false and each call
// asks for its own instant.
qint64 TLocalClock::LocalMs(qint64 utcMs) {
    const qint64 hour = FloorDiv(utcMs, kHourMs);
    if (hour != hour_) {
        // No zone changes its offset twice within an hour: the same offset at
        // the hour's start and end holds through it.
        hour_ = hour;
        offsetS_ = OffsetSeconds(hour * kHourMs);
        wholeHour_ = offsetS_ == OffsetSeconds(hour * kHourMs + kHourMs - 1);
    }
    return utcMs + 1000 * qint64(wholeHour_ ? offsetS_ : OffsetSeconds(utcMs));
}

// The reference points into verdicts_: use it before anything else is inserted there or the shift
// is reset. Status is part of the key because the same text can be judged differently under
// another status.
TGangShift::TVerdict &TGangShift::VerdictOf(int status, const QString &text) {
    const QPair<int, QString> key(status, text);
    auto it = verdicts_.find(key);
    if (it == verdicts_.end()) {
        const TRowEnding ending = RowEndingOf(status, text);
        TVerdict verdict;
        verdict.outcome = OutcomeOf(ending);
        if (verdict.outcome == TRunOutcome::Failed) {
            verdict.reason = WorkerReason(ending);
            verdict.words = FailedRunWords(ending);
        }
        it = verdicts_.insert(key, verdict);
    }
    return *it;
}

// Taking a board out works only if it is passed exactly as it was put in, since lastMs picks the
// hour and `last` the counter. Cancelled and not started boards leave before the hour is touched.
// A first pass counts only while the last run is a pass too.
void TGangShift::Count(const TBoard &board, int sign) {
    switch (board.last) {
    case TRunOutcome::Passed:
        passed_ += sign;
        firstPassed_ += board.firstPassed ? sign : 0;
        break;
    case TRunOutcome::Failed:
        failed_ += sign;
        break;
    case TRunOutcome::Cancelled:
        cancelled_ += sign;
        return;
    case TRunOutcome::NotStarted:
        return;
    }
    THour &hour = hours_[FloorDiv(clock_.LocalMs(board.lastMs), kHourMs)];
    (board.last == TRunOutcome::Passed ? hour.passed : hour.failed) += sign;
}

void TGangShift::Add(const TJournalEntry &given) {
    // With a break of 7200 seconds, a run 7200 seconds after the latest one stays in the shift and
    // one at 7201 begins a new one. An older run gives a negative distance and never resets. This
    // must precede all counting, as the assignment empties every table.
    if (breakSeconds_ != kNoBreak && lastWhen_.isValid() && lastWhen_.secsTo(given.when) > breakSeconds_) {
        const bool keep = keepLast_;
        *this = TGangShift(breakSeconds_);
        keepLast_ = keep;
    }
    const qint64 endMs = given.when.toMSecsSinceEpoch();
    // A run that ended at 10:00:00 after 30 seconds moves the start back to 09:59:30 if nothing
    // began earlier.
    begunMs_ = std::min(begunMs_, endMs - qint64(given.seconds * 1000));
    if (!lastWhen_.isValid() || endMs >= lastMs_) {
        lastWhen_ = given.when;
        lastMs_ = endMs;
    }

    QString name = given.board;
    if (name.isEmpty()) {
        // A line written before runs named their board: a first attempt began one.
        const QString port = ShowName(given.byId.isEmpty() ? given.port : given.byId);
        // The number of boards so far makes the name new, because each new name enters boards_
        // below. A retry keeps its port's name; one with no earlier run on the port has to begin a
        // board itself.
        if (given.attempt <= 1 || !unnamed_.contains(port))
            unnamed_.insert(port, QStringLiteral("%1#%2").arg(port).arg(boards_.size()));
        name = unnamed_.value(port);
    }
    TVerdict &verdict = VerdictOf(given.status, given.ending);
    auto board = boards_.find(name);
    if (board == boards_.end()) {
        board = boards_.insert(name, TBoard{endMs, endMs, verdict.outcome, verdict.outcome == TRunOutcome::Passed});
        ++boardCount_;
        Count(*board, +1);
        if (keepLast_)
            last_.insert(name, given);
    } else {
        // The board's last run is the one that ended last (of two at once, the later given).
        Count(*board, -1);
        // The old share is already out, so the fields may change now. A board that failed and then
        // passes takes failed_ from 1 to 0 and passed_ from 0 to 1, while firstPassed stays false.
        if (endMs >= board->lastMs) {
            board->lastMs = endMs;
            board->last = verdict.outcome;
            if (keepLast_)
                last_.insert(name, given);
        }
        if (endMs < board->firstMs) {
            board->firstMs = endMs;
            board->firstPassed = verdict.outcome == TRunOutcome::Passed;
        }
        Count(*board, +1);
    }
    if (verdict.outcome == TRunOutcome::Failed) {
        ++verdict.failedRuns;
        ++byPort_[ShowName(given.byId.isEmpty() ? given.port : given.byId)];
    }
}

// Expects the latest run at the end of the list. Earlier shifts in it need no filter: Add drops
// them at each long pause, unless this shift was made with kNoBreak.
void TGangShift::AddJournal(const QList<TJournalEntry> &runs, const QDateTime &now) {
    if (runs.isEmpty() || runs.last().when.secsTo(now) > kBreakSeconds)
        return;
    for (const TJournalEntry &run : runs)
        Add(run);
}

// Only totals are merged, not boards_, last_ or unnamed_: LastRun does not find the other's
// boards, and a later Add for one of them would count it as new.
void TGangShift::Include(const TGangShift &other) {
    boardCount_ += other.boardCount_;
    passed_ += other.passed_;
    failed_ += other.failed_;
    cancelled_ += other.cancelled_;
    firstPassed_ += other.firstPassed_;
    begunMs_ = std::min(begunMs_, other.begunMs_);
    if (other.lastWhen_.isValid() && (!lastWhen_.isValid() || other.lastMs_ > lastMs_)) {
        lastWhen_ = other.lastWhen_;
        lastMs_ = other.lastMs_;
    }
    for (auto it = other.verdicts_.constBegin(); it != other.verdicts_.constEnd(); ++it) {
        auto mine = verdicts_.find(it.key());
        if (mine == verdicts_.end())
            verdicts_.insert(it.key(), *it);
        else
            mine->failedRuns += it->failedRuns;
    }
    for (auto it = other.byPort_.constBegin(); it != other.byPort_.constEnd(); ++it)
        byPort_[it.key()] += *it;
    for (auto it = other.hours_.constBegin(); it != other.hours_.constEnd(); ++it) {
        hours_[it.key()].passed += it->passed;
        hours_[it.key()].failed += it->failed;
    }
}

// The pointer leads into last_, so use it before the next Add, which may overwrite, move or clear
// the entry.
const TJournalEntry *TGangShift::LastRun(const QString &board) const {
    const auto it = last_.constFind(board);
    return it == last_.constEnd() ? nullptr : &*it;
}

QMap<QString, int> TGangShift::FailuresByEnding() const {
    QMap<QString, int> by;
    for (auto it = verdicts_.constBegin(); it != verdicts_.constEnd(); ++it)
        if (it->failedRuns > 0)
            by[it.key().second] += it->failedRuns;
    return by;
}

QMap<QString, int> TGangShift::FailuresByReason() const {
    QMap<QString, int> by;
    for (const TVerdict &verdict : verdicts_)
        if (verdict.failedRuns > 0)
            by[verdict.reason] += verdict.failedRuns;
    return by;
}

QMap<QString, int> TGangShift::FailuresByPort() const {
    QMap<QString, int> by;
    for (auto it = byPort_.constBegin(); it != byPort_.constEnd(); ++it)
        by.insert(it.key(), *it);
    return by;
}

QList<TGangShift::TEndingCount> TGangShift::FailedEndings() const {
    // By the ending's text, as FailuresByEnding: one text with two statuses is
    // one row, in the words of the status most of its runs ended with (of two
    // as many, the lower), whatever order the table holds them in.
    struct TRow {
        TEndingCount count;
        int wordsRuns = 0, wordsStatus = 0;
    };
    QMap<QString, TRow> by;
    for (auto it = verdicts_.constBegin(); it != verdicts_.constEnd(); ++it) {
        if (it->failedRuns == 0)
            continue;
        TRow &row = by[it.key().second];
        const int status = it.key().first;
        // Say status 3 has 2 failed runs and status 5 has 4 with the same text: the row takes the
        // words of 5 and counts 6, whichever comes first.
        if (row.count.runs == 0 || it->failedRuns > row.wordsRuns ||
            (it->failedRuns == row.wordsRuns && status < row.wordsStatus)) {
            row.count.words = it->words;
            row.wordsRuns = it->failedRuns;
            row.wordsStatus = status;
        }
        row.count.ending = it.key().second;
        row.count.runs += it->failedRuns;
    }
    QList<TEndingCount> endings;
    for (const TRow &row : std::as_const(by))
        endings << row.count;
    return endings;
}

QMap<QDateTime, TGangShift::THour> TGangShift::ByHour() const {
    QMap<QDateTime, THour> hours;
    // Count can leave an hour at zero when a board's last run moves on, hence the test. Key 49 is
    // day 2, hour 1: 1970-01-03 01:00.
    for (auto it = hours_.constBegin(); it != hours_.constEnd(); ++it)
        if (it->passed != 0 || it->failed != 0)
            hours.insert(QDateTime(QDate(1970, 1, 1).addDays(FloorDiv(it.key(), 24)),
                                   QTime(int(it.key() - 24 * FloorDiv(it.key(), 24)), 0)),
                         *it);
    return hours;
}

QDateTime TGangShift::Begun() const {
    return lastWhen_.isValid() ? QDateTime::fromMSecsSinceEpoch(begunMs_) : QDateTime();
}

double TGangShift::FirstPassYield() const {
    const int done = passed_ + failed_;
    return done == 0 ? -1 : double(firstPassed_) / done;
}

double TGangShift::Yield() const {
    const int done = passed_ + failed_;
    return done == 0 ? -1 : double(passed_) / done;
}

double TGangShift::BoardsPerHour(const QDateTime &now) const {
    if (!lastWhen_.isValid())
        return 0;
    // At least a minute, so the first board does not read as thousands an hour.
    const double hours = qMax<qint64>(60, (now.toMSecsSinceEpoch() - begunMs_) / 1000) / 3600.0;
    // Two boards done 30 seconds into the shift are spread over 60 seconds and read as 120 an
    // hour.
    return (passed_ + failed_) / hours;
}

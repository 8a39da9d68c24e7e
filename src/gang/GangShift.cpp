/*
 * Turns finished runs into per-board figures. Runs come in one at a time through Add or in bulk
 * through AddJournal, and must arrive in the order they ended, since a later run of a board
 * replaces the earlier one. Outcome counts, yields and hours are worked out afresh from those last
 * runs at each call, while the failure tallies grow with each failed run and so can exceed the
 * count of failed boards.
 */
#include "GangShift.h"

#include "GangRun.h"
#include "RawNames.h"

void TGangShift::Add(const TJournalEntry &given) {
    // Starting over drops all figures but keeps the break length; the run in hand then opens the
    // new shift.
    if (breakSeconds_ != kNoBreak && lastWhen_.isValid() && lastWhen_.secsTo(given.when) > breakSeconds_)
        *this = TGangShift(breakSeconds_);
    // `when` is the run's end, so its length is taken off: ended 10:00:30 after 30 s, the shift
    // began at 10:00:00.
    if (!begun_.isValid())
        begun_ = given.when.addMSecs(-qint64(given.seconds * 1000));
    lastWhen_ = given.when;
    TJournalEntry run = given;
    const QString port = ShowName(run.byId.isEmpty() ? run.port : run.byId);
    if (run.board.isEmpty()) {
        // A line written before runs named their board: a first attempt began one.
        if (run.attempt <= 1 || !unnamed_.contains(port))
            unnamed_.insert(port, QStringLiteral("%1#%2").arg(port).arg(last_.size()));
        run.board = unnamed_.value(port);
    }
    if (!firstPassed_.contains(run.board))
        firstPassed_.insert(run.board, OutcomeOf(run) == kPassed);
    last_.insert(run.board, run);
    const TRowEnding ending = RowEndingOf(run.status, run.ending);
    if (StateOfRun(ending) == TGangRun::Failed) {
        ++byEnding_[run.ending];
        ++byReason_[WorkerReason(ending)];
        ++byPort_[port];
    }
}

void TGangShift::AddJournal(const QList<TJournalEntry> &runs, const QDateTime &now) {
    if (runs.isEmpty() || runs.last().when.secsTo(now) > kBreakSeconds)
        return;
    // Add starts over at each long pause, so only the runs after the last one remain counted.
    for (const TJournalEntry &run : runs)
        Add(run);
}

const TJournalEntry *TGangShift::LastRun(const QString &board) const {
    const auto it = last_.constFind(board);
    // The pointer leads into last_, so it must not be kept across a later Add.
    return it == last_.constEnd() ? nullptr : &*it;
}

TGangShift::TOutcome TGangShift::OutcomeOf(const TJournalEntry &run) {
    const TGangRun::TState state = StateOfRun(RowEndingOf(run.status, run.ending));
    return state == TGangRun::Passed      ? kPassed
           : state == TGangRun::Failed    ? kFailed
           : state == TGangRun::Cancelled ? kCancelled
                                          : kNotStarted;
}

int TGangShift::Count(TOutcome outcome) const {
    int n = 0;
    for (const TJournalEntry &run : last_)
        n += OutcomeOf(run) == outcome;
    return n;
}

double TGangShift::FirstPassYield() const {
    const int done = Passed() + Failed();
    int first = 0;
    // The last run must have passed too: a board that passed, then failed when run again, does not
    // count.
    for (auto it = last_.constBegin(); it != last_.constEnd(); ++it)
        first += OutcomeOf(*it) == kPassed && firstPassed_.value(it.key());
    return done == 0 ? -1 : double(first) / done;
}

QMap<QDateTime, TGangShift::THour> TGangShift::ByHour() const {
    // Counted by the hour's number, each time read once: a map of local
    // times would ask the time zone at every comparison.
    QHash<qint64, THour> counted;
    for (const TJournalEntry &run : last_) {
        const TOutcome outcome = OutcomeOf(run);
        if (outcome != kPassed && outcome != kFailed)
            continue;
        const QDateTime when = run.when.toLocalTime();
        // Day 2460000 at 14 h gives key 59040014; dividing by 24 below gives the day back, the
        // remainder the hour.
        THour &hour = counted[when.date().toJulianDay() * 24 + when.time().hour()];
        ++(outcome == kPassed ? hour.passed : hour.failed);
    }
    QMap<QDateTime, THour> hours;
    for (auto it = counted.constBegin(); it != counted.constEnd(); ++it)
        hours.insert(QDateTime(QDate::fromJulianDay(it.key() / 24), QTime(int(it.key() % 24), 0)), *it);
    return hours;
}

double TGangShift::Yield() const {
    const int done = Passed() + Failed();
    return done == 0 ? -1 : double(Passed()) / done;
}

double TGangShift::BoardsPerHour(const QDateTime &now) const {
    if (!begun_.isValid())
        return 0;
    // At least a minute, so the first board does not read as thousands an hour.
    const double hours = qMax<qint64>(60, begun_.secsTo(now)) / 3600.0;
    return (Passed() + Failed()) / hours;
}

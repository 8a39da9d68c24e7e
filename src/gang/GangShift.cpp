#include "GangShift.h"

#include "GangRun.h"
#include "RawNames.h"

void TGangShift::Add(const TJournalEntry &run) {
    if (last_.isValid() && last_.secsTo(run.when) > kBreakSeconds)
        *this = TGangShift();
    if (!begun_.isValid())
        begun_ = run.when.addMSecs(-qint64(run.seconds * 1000));
    last_ = run.when;
    const TGangRun::TState state = StateOfRun(run.status, run.ending);
    // A board that got no number was never touched: it counts as nothing yet.
    if (state == TGangRun::NotStarted)
        return;
    const int outcome = state == TGangRun::Passed ? 1 : state == TGangRun::Cancelled ? 3 : 2;
    const QString port = ShowName(run.byId.isEmpty() ? run.port : run.byId);
    const auto board = current_.constFind(port);
    if (run.attempt <= 1 || board == current_.constEnd()) {
        current_.insert(port, int(boards_.size()));
        boards_ << outcome;
    } else {
        boards_[*board] = outcome;
    }
    if (outcome == 2) {
        ++byEnding_[run.ending];
        ++byPort_[port];
    }
}

void TGangShift::AddJournal(const QList<TJournalEntry> &runs, const QDateTime &now) {
    if (runs.isEmpty() || runs.last().when.secsTo(now) > kBreakSeconds)
        return;
    for (const TJournalEntry &run : runs)
        Add(run);
}

int TGangShift::Count(int outcome) const { return int(boards_.count(outcome)); }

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

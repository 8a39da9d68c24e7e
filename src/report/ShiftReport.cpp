#include "ShiftReport.h"

#include "RawNames.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

const QString kDash = QStringLiteral("–");

QString Percent(double share) { return share < 0 ? kDash : QStringLiteral("%1 %").arg(share * 100, 0, 'f', 1); }

QString Shown(const QDateTime &when) {
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : kDash;
}

// `at`: when the run ended, read once (reading a local time asks the time zone).
bool InPeriod(const TJournalEntry &run, qint64 at, qint64 from, qint64 to, const QString &station) {
    return (station.isEmpty() || run.station == station) && at >= from && at < to;
}

}  // namespace

QString ReportStationName(const QString &station) {
    return station.isEmpty() ? QStringLiteral("(this journal)") : station;
}

TShiftReport::TShiftReport(const QList<TJournalEntry> &runs, const TReportPeriod &period, const QString &source,
                           const TProgress &progress)
    : period_(period), source_(source) {
    // The model takes each board's runs in the order they ended; a journal
    // written by several stations, or edited, need not be in that order.
    // Each time is read once: comparing two local times converts both.
    std::vector<std::pair<qint64, qsizetype>> order;
    QList<bool> inPeriod(runs.size(), false);
    const qint64 from = period.from.isValid() ? period.from.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const qint64 to = period.to.isValid() ? period.to.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const qint64 at = runs[i].when.toMSecsSinceEpoch();
        if ((inPeriod[i] = InPeriod(runs[i], at, from, to, period.station)))
            order.emplace_back(at, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    selected_ = qsizetype(order.size());

    QHash<QString, qsizetype> imageAt;
    qsizetype counted = 0;
    for (const auto &ended : order) {
        const TJournalEntry &run = runs[ended.second];
        const QString station = ReportStationName(run.station);
        auto it = stations_.find(station);
        if (it == stations_.end())
            it = stations_.insert(station, TGangShift(TGangShift::kNoBreak));
        it->Add(run);
        ++runsAt_[station];
        // Two stations may each have a board on a port of one name: for the
        // production line, a board is its station's.
        TJournalEntry ofProductionLine = run;
        if (!run.station.isEmpty()) {
            if (!ofProductionLine.board.isEmpty())
                ofProductionLine.board = run.station + QLatin1Char('/') + ofProductionLine.board;
            ofProductionLine.port = run.station + QLatin1Char(':') + ofProductionLine.port;
            if (!ofProductionLine.byId.isEmpty())
                ofProductionLine.byId = run.station + QLatin1Char(':') + ofProductionLine.byId;
        }
        productionLine_.Add(ofProductionLine);

        const QString key = run.sha256 + QLatin1Char('\n') + run.image;
        auto image = imageAt.constFind(key);
        if (image == imageAt.constEnd()) {
            image = imageAt.insert(key, images_.size());
            images_.append(TImage{ShowName(run.image), run.sha256, 0, run.when, run.when});
        }
        TImage &shown = images_[*image];
        ++shown.runs;
        shown.last = run.when;

        if (progress && ++counted % kProgressRuns == 0)
            progress(counted, selected_);
    }
    if (progress)
        progress(selected_, selected_);
    FindGaps(runs, inPeriod);
}

void TShiftReport::FindGaps(const QList<TJournalEntry> &runs, const QList<bool> &inPeriod) {
    // The numbers the period's runs carry, and those of the other runs the
    // source holds, which may say where a missing number went.
    std::vector<std::pair<quint64, qsizetype>> elsewhere;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        bool ok = false;
        const quint64 number = runs[i].serial.toULongLong(&ok);
        if (!ok)
            continue;
        if (inPeriod[i])
            numbers_ << number;
        else
            elsewhere.emplace_back(number, i);
    }
    std::sort(numbers_.begin(), numbers_.end());
    numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
    std::sort(elsewhere.begin(), elsewhere.end());

    const auto why = [&](const TJournalEntry &run) {
        if (!period_.station.isEmpty() && run.station != period_.station)
            return QStringLiteral("taken at station %1").arg(ReportStationName(run.station));
        if (period_.from.isValid() && run.when < period_.from)
            return QStringLiteral("taken by a run before the period");
        return QStringLiteral("taken by a run after the period");
    };
    const auto add = [&](quint64 first, quint64 last, const QString &reason) {
        if (!gaps_.isEmpty() && gaps_.last().last + 1 == first && gaps_.last().why == reason)
            gaps_.last().last = last;
        else
            gaps_.append(TGap{first, last, reason});
    };
    const QString absent = QStringLiteral("not in the journal");
    for (qsizetype k = 1; k < numbers_.size(); ++k) {
        const quint64 low = numbers_[k - 1], high = numbers_[k];
        if (high == low + 1)
            continue;
        quint64 next = low + 1;  // the first number of the gap not yet accounted for
        auto it = std::lower_bound(elsewhere.begin(), elsewhere.end(), std::make_pair(next, qsizetype(0)));
        for (; it != elsewhere.end() && it->first < high; ++it) {
            if (it->first < next)
                continue;  // a number two other runs carry: the first says why
            if (it->first > next)
                add(next, it->first - 1, absent);
            add(it->first, it->first, why(runs[it->second]));
            next = it->first + 1;
        }
        if (next < high)
            add(next, high - 1, absent);
    }
}

QString TShiftReport::Title() const {
    const QDateTime from = period_.from.isValid() ? period_.from : productionLine_.Begun();
    const QDateTime to = period_.to.isValid() ? period_.to : productionLine_.LastEnded();
    QString title = QStringLiteral("Shift report, %1 to %2").arg(Shown(from), Shown(to));
    if (!period_.station.isEmpty())
        title += QStringLiteral(", station %1").arg(period_.station);
    return title;
}

QList<TReportTable> TShiftReport::Tables() const {
    QList<TReportTable> tables;

    TReportTable about{QStringLiteral("Report"), {QStringLiteral("What"), QStringLiteral("Value")}, {}};
    about.rows << QStringList{QStringLiteral("Source"), source_}
               << QStringList{QStringLiteral("From"), period_.from.isValid() ? Shown(period_.from)
                                                                             : QStringLiteral("the journal's first run")}
               << QStringList{QStringLiteral("To (before)"), period_.to.isValid() ? Shown(period_.to)
                                                                                  : QStringLiteral("the journal's last run")}
               << QStringList{QStringLiteral("Station"),
                              period_.station.isEmpty() ? QStringLiteral("every station") : period_.station}
               << QStringList{QStringLiteral("Runs in the period"), QString::number(selected_)};
    if (IsEmpty())
        about.rows << QStringList{QStringLiteral("Note"), QStringLiteral("No runs in this period.")};
    tables << about;

    TReportTable boards{QStringLiteral("Boards"),
                        {QStringLiteral("Station"), QStringLiteral("Runs"), QStringLiteral("Boards"),
                         QStringLiteral("Passed"), QStringLiteral("Failed"), QStringLiteral("Cancelled"),
                         QStringLiteral("Yield"), QStringLiteral("First-pass yield"), QStringLiteral("Boards/h")},
                        {}};
    const auto figures = [](const QString &name, int runs, const TGangShift &shift) {
        return QStringList{name,
                           QString::number(runs),
                           QString::number(shift.Boards()),
                           QString::number(shift.Passed()),
                           QString::number(shift.Failed()),
                           QString::number(shift.Cancelled()),
                           Percent(shift.Yield()),
                           Percent(shift.FirstPassYield()),
                           QString::number(shift.BoardsPerHour(shift.LastEnded()), 'f', 1)};
    };
    for (auto it = stations_.constBegin(); it != stations_.constEnd(); ++it)
        boards.rows << figures(it.key(), runsAt_.value(it.key()), *it);
    boards.rows << figures(QStringLiteral("All"), int(selected_), productionLine_);
    tables << boards;

    TReportTable endings{QStringLiteral("Failures by ending"), {QStringLiteral("Ending"), QStringLiteral("Failed runs")}, {}};
    const QMap<QString, int> byEnding = productionLine_.FailuresByEnding();
    for (auto it = byEnding.constBegin(); it != byEnding.constEnd(); ++it)
        endings.rows << QStringList{it.key(), QString::number(*it)};
    tables << endings;

    TReportTable ports{QStringLiteral("Failures by port"),
                       {QStringLiteral("Station"), QStringLiteral("Port"), QStringLiteral("Failed runs")}, {}};
    TReportTable stations{QStringLiteral("Failures by station"),
                          {QStringLiteral("Station"), QStringLiteral("Failed runs"), QStringLiteral("Failed boards")}, {}};
    for (auto it = stations_.constBegin(); it != stations_.constEnd(); ++it) {
        const QMap<QString, int> byPort = it->FailuresByPort();
        int failedRuns = 0;
        for (auto port = byPort.constBegin(); port != byPort.constEnd(); ++port) {
            ports.rows << QStringList{it.key(), port.key(), QString::number(*port)};
            failedRuns += *port;
        }
        stations.rows << QStringList{it.key(), QString::number(failedRuns), QString::number(it->Failed())};
    }
    tables << ports << stations;

    TReportTable hours{QStringLiteral("Boards by hour"),
                       {QStringLiteral("Hour"), QStringLiteral("Passed"), QStringLiteral("Failed")}, {}};
    const QMap<QDateTime, TGangShift::THour> byHour = Hours();
    for (auto it = byHour.constBegin(); it != byHour.constEnd(); ++it)
        hours.rows << QStringList{Shown(it.key()), QString::number(it->passed), QString::number(it->failed)};
    tables << hours;

    TReportTable numbers{QStringLiteral("Board numbers"),
                         {QStringLiteral("First"), QStringLiteral("Last"), QStringLiteral("Carried by the runs"),
                          QStringLiteral("Missing")},
                         {}};
    quint64 missing = 0;
    for (const TGap &gap : gaps_)
        missing += gap.last - gap.first + 1;
    if (!numbers_.isEmpty())
        numbers.rows << QStringList{QString::number(numbers_.first()), QString::number(numbers_.last()),
                                    QString::number(numbers_.size()), QString::number(missing)};
    tables << numbers;

    TReportTable gaps{QStringLiteral("Gaps in the board numbers"),
                      {QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("How many"), QStringLiteral("Why")},
                      {}};
    for (const TGap &gap : gaps_)
        gaps.rows << QStringList{QString::number(gap.first), QString::number(gap.last),
                                 QString::number(gap.last - gap.first + 1), gap.why};
    tables << gaps;

    TReportTable images{QStringLiteral("Images flashed"),
                        {QStringLiteral("Image"), QStringLiteral("SHA-256"), QStringLiteral("Runs"),
                         QStringLiteral("First run"), QStringLiteral("Last run"), QStringLiteral("Approval")},
                        {}};
    for (const TImage &image : images_)
        images.rows << QStringList{image.name,        image.sha256,      QString::number(image.runs),
                                   Shown(image.first), Shown(image.last), approvals_.value(image.sha256, kDash)};
    tables << images;
    return tables;
}

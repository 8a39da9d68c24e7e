/*
 * Sorts a journal's runs into figures for one period and turns them into tables of text. Runs pass
 * through Add one at a time: those in the period feed their station's TGangShift, the image list
 * and the board numbers, while the others at most leave a number behind to explain a gap. Finish
 * then sums the stations, orders the images and works out the gaps, and Title and Tables read the
 * result. An approval history has to be set before the first Add, since a run is matched with a
 * revocation as it comes in.
 */
#include "ShiftReport.h"

#include "RawNames.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

const QString kDash = QStringLiteral("–");

// A negative share stands for no figure and gives the dash, not a misleading 0 %; 0.985 gives
// "98.5 %".
QString Percent(double share) { return share < 0 ? kDash : QStringLiteral("%1 %").arg(share * 100, 0, 'f', 1); }

QString Shown(const QDateTime &when) {
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : kDash;
}

}  // namespace

QString ReportStationName(const QString &station) {
    return station.isEmpty() ? QStringLiteral("(this journal)") : station;
}

// An open end becomes the smallest or largest qint64, so Add tests the period with two plain
// comparisons and no case for a missing date.
TShiftReport::TShiftReport(const TReportPeriod &period, const QString &source)
    : period_(period),
      fromMs_(period.from.isValid() ? period.from.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()),
      toMs_(period.to.isValid() ? period.to.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max()),
      source_(source) {}

// The runs are already counted when the caller gets the object, so a history set afterwards fills
// the approval column but finds no runs after a revocation. Where those matter, use the other
// constructor, then SetApprovalHistory, Add and Finish.
TShiftReport::TShiftReport(const QList<TJournalEntry> &runs, const TReportPeriod &period, const QString &source)
    : TShiftReport(period, source) {
    for (const TJournalEntry &run : runs)
        Add(run);
    Finish();
}

TShiftReport::TStation &TShiftReport::StationOf(const QString &station) {
    // A source gives a station's runs one after another, mostly.
    if (lastAt_ && station == lastStation_)
        return *lastAt_;
    const QString shown = ReportStationName(station);
    auto it = stations_.find(shown);
    if (it == stations_.end()) {
        it = stations_.insert(shown, TStation());
        it->shift.KeepLastRuns(false);
    }
    lastStation_ = station;
    // The pointer outlives the insertion of other stations, because QMap does not move its
    // entries. Code that removes stations must reset lastAt_ as well.
    lastAt_ = &*it;
    return *it;
}

// Rows must come oldest first, since a later row for an image overwrites its text in approvals_
// and the last one is shown. An action other than "approve" counts as a revocation.
void TShiftReport::SetApprovalHistory(const QList<TApprovalRow> &history) {
    approvalsGiven_ = true;
    approvals_.clear();
    words_.clear();
    revocations_.clear();
    for (const TApprovalRow &row : history) {
        const bool revoked = row.action != QLatin1String("approve");
        approvals_.insert(row.sha256, QStringLiteral("%1 by %2, %3")
                                          .arg(revoked ? QStringLiteral("revoked") : QStringLiteral("approved"),
                                               row.madeBy, row.madeAt));
        // A revocation gets the index its entry is about to take in revocations_. An index still
        // holds after the vector grows, where a pointer would not.
        qsizetype revocation = -1;
        if (revoked) {
            revocation = qsizetype(revocations_.size());
            revocations_.push_back(TRevocation{row, 0, 0, {}, 0, 0, {}, {}});
        }
        words_[row.sha256].push_back(
            TWord{row.when.isValid() ? row.when.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), revocation});
    }
    // CountIfRevoked searches by time and needs the words ascending. The stable sort keeps rows of
    // the same millisecond in the history's order, so the later one wins.
    for (std::vector<TWord> &words : words_)
        std::stable_sort(words.begin(), words.end(), [](const TWord &a, const TWord &b) { return a.atMs < b.atMs; });
}

// Say an image was approved at 100, revoked at 200 and approved again at 300. For a run that ended
// at 250 the search stops at 300, the first later word, and the one before it is the revocation,
// so the run counts. A run at exactly 200 counts too; one at 300 does not.
void TShiftReport::CountIfRevoked(const TJournalEntry &run, qint64 at, bool numbered, quint64 number) {
    const auto words = words_.constFind(run.sha256);
    if (words == words_.constEnd())
        return;
    // The word in force when the run ended: the latest made by then.
    const auto after = std::upper_bound(words->begin(), words->end(), at,
                                        [](qint64 end, const TWord &word) { return end < word.atMs; });
    // Either no word had been made yet or the latest was an approval. The order of the tests
    // matters: nothing stands before begin() to step back to.
    if (after == words->begin() || std::prev(after)->revocation < 0)
        return;
    TRevocation &revocation = revocations_[size_t(std::prev(after)->revocation)];
    // The first run sets the time unconditionally, as firstMs starts at 0 and means nothing yet.
    // The count goes up here, which is why the test for the last run below compares with 1.
    if (revocation.runs++ == 0 || at < revocation.firstMs) {
        revocation.first = run.when;
        revocation.firstMs = at;
    }
    if (revocation.runs == 1 || at >= revocation.lastMs) {
        revocation.last = run.when;
        revocation.lastMs = at;
    }
    if (OutcomeOf(RowEndingOf(run.status, run.ending)) == TRunOutcome::Passed)
        ++revocation.passed;
    if (numbered)
        revocation.numbers << number;
}

void TShiftReport::Add(const TJournalEntry &run) {
    const qint64 order = given_++;
    // The time of the run's end is read once: comparing two local times converts both.
    const qint64 at = run.when.toMSecsSinceEpoch();
    // The start belongs to the period and the end does not, so a run that ended exactly between
    // two adjoining periods is counted in the later one only.
    const bool inPeriod = (period_.station.isEmpty() || run.station == period_.station) && at >= fromMs_ && at < toMs_;
    bool numbered = false;
    // A serial that does not parse as a decimal number leaves numbered false: the run still counts
    // in the figures but not among the board numbers.
    const quint64 number = run.serial.isEmpty() ? 0 : run.serial.toULongLong(&numbered);
    if (!inPeriod) {
        // It may say where a number missing from the period went.
        if (!numbered)
            return;
        // Only provisional for a run at another station: it may have ended within the period and
        // still get kAfter here, until the station's index replaces it.
        qint32 why = at < fromMs_ ? kBefore : kAfter;
        if (!period_.station.isEmpty() && run.station != period_.station) {
            // Each station's name is kept once and the entries hold its index, which is never
            // negative and so cannot be mistaken for kBefore or kAfter.
            auto place = elsewhereAtIndex_.constFind(run.station);
            if (place == elsewhereAtIndex_.constEnd()) {
                place = elsewhereAtIndex_.insert(run.station, qint32(elsewhereAt_.size()));
                elsewhereAt_ << run.station;
            }
            why = *place;
        }
        elsewhere_.push_back(TElsewhere{number, order, why});
        return;
    }
    ++selected_;
    if (numbered)
        numbers_ << number;
    TStation &station = StationOf(run.station);
    station.shift.Add(run);
    ++station.runs;
    if (!words_.isEmpty())
        CountIfRevoked(run, at, numbered, number);

    // The images in the order the period first ran them.
    if (lastImage_ < 0 || images_[lastImage_].sha256 != run.sha256 || imageKeyName_ != run.image) {
        // Hash and name together make the key, so the same content under two names gets two rows.
        // The run's own name is remembered in imageKeyName_ because images_ holds what ShowName
        // returned, which is no basis for comparing with the next run.
        const QString key = run.sha256 + QLatin1Char('\n') + run.image;
        auto image = imageAt_.constFind(key);
        if (image == imageAt_.constEnd()) {
            image = imageAt_.insert(key, images_.size());
            images_.append(TImage{ShowName(run.image), run.sha256, 0, run.when, run.when, at, at});
        }
        lastImage_ = *image;
        imageKeyName_ = run.image;
    }
    TImage &shown = images_[lastImage_];
    ++shown.runs;
    if (at < shown.firstMs) {
        shown.first = run.when;
        shown.firstMs = at;
    }
    if (at >= shown.lastMs) {
        shown.last = run.when;
        shown.lastMs = at;
    }
}

// Call this once, after the last Add. It empties elsewhere_ at the end, so a second call would put
// every missing number down as not in the journal.
void TShiftReport::Finish() {
    productionLine_ = TGangShift(TGangShift::kNoBreak);
    productionLine_.KeepLastRuns(false);
    for (const TStation &station : std::as_const(stations_))
        productionLine_.Include(station.shift);
    // Sorting moves the images, so the indexes in imageAt_ and lastImage_ no longer fit
    // afterwards: another reason why no run may be added after this.
    std::stable_sort(images_.begin(), images_.end(),
                     [](const TImage &a, const TImage &b) { return a.firstMs < b.firstMs; });

    // The numbers the period's runs carry, and those of the other runs the
    // source holds, which may say where a missing number went.
    std::sort(numbers_.begin(), numbers_.end());
    numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
    // Ascending numbers serve the search below; among equal numbers the run the source gave first
    // comes first and supplies the reason.
    std::sort(elsewhere_.begin(), elsewhere_.end(), [](const TElsewhere &a, const TElsewhere &b) {
        return a.number != b.number ? a.number < b.number : a.order < b.order;
    });

    const auto why = [&](qint32 code) {
        if (code >= 0)
            return QStringLiteral("taken at station %1").arg(ReportStationName(elsewhereAt_[code]));
        if (code == kBefore)
            return QStringLiteral("taken by a run before the period");
        return QStringLiteral("taken by a run after the period");
    };
    // Extends the last gap when the new range follows it directly for the same reason: 6 and then
    // 7, both taken at one station, become 6 to 7.
    const auto add = [&](quint64 first, quint64 last, const QString &reason) {
        if (!gaps_.isEmpty() && gaps_.last().last + 1 == first && gaps_.last().why == reason)
            gaps_.last().last = last;
        else
            gaps_.append(TGap{first, last, reason});
    };
    const QString absent = QStringLiteral("not in the journal");
    gaps_.clear();
    // Only numbers between two carried ones can be missing, so fewer than two give no gap. Take 5
    // and 9, with 7 taken at station B: next starts at 6, which is absent; 7 is put down to B and
    // next becomes 8; the loop ends and 8, the rest below 9, is absent too.
    for (qsizetype k = 1; k < numbers_.size(); ++k) {
        const quint64 low = numbers_[k - 1], high = numbers_[k];
        if (high == low + 1)
            continue;
        quint64 next = low + 1;  // the first number of the gap not yet accounted for
        auto it = std::lower_bound(elsewhere_.begin(), elsewhere_.end(), next,
                                   [](const TElsewhere &e, quint64 n) { return e.number < n; });
        for (; it != elsewhere_.end() && it->number < high; ++it) {
            if (it->number < next)
                continue;  // a number two other runs carry: the first says why
            if (it->number > next)
                add(next, it->number - 1, absent);
            add(it->number, it->number, why(it->why));
            next = it->number + 1;
        }
        if (next < high)
            add(next, high - 1, absent);
    }
    elsewhere_ = {};
}

// An open end shows the first or last run's time, which productionLine_ has only after Finish. If
// that is invalid as well, a dash appears.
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
    // Makes one row, for a station or for all of them. The runs are passed in because this class
    // counts them itself. The rate is taken up to the shift's own last end and not the present
    // time, so printing the report later does not change it.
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
        boards.rows << figures(it.key(), it->runs, it->shift);
    boards.rows << figures(QStringLiteral("All"), int(selected_), productionLine_);
    tables << boards;

    // The program's text, and the words the worker read on the gang view's row.
    TReportTable endings{QStringLiteral("Failures by ending"),
                         {QStringLiteral("Ending"), QStringLiteral("Failed runs"), QStringLiteral("On the gang view's row")},
                         {}};
    for (const TGangShift::TEndingCount &ending : productionLine_.FailedEndings())
        endings.rows << QStringList{ending.ending, QString::number(ending.runs), ending.words};
    tables << endings;

    TReportTable ports{QStringLiteral("Failures by port"),
                       {QStringLiteral("Station"), QStringLiteral("Port"), QStringLiteral("Failed runs")}, {}};
    TReportTable stations{QStringLiteral("Failures by station"),
                          {QStringLiteral("Station"), QStringLiteral("Failed runs"), QStringLiteral("Failed boards")}, {}};
    for (auto it = stations_.constBegin(); it != stations_.constEnd(); ++it) {
        const QMap<QString, int> byPort = it->shift.FailuresByPort();
        int failedRuns = 0;
        for (auto port = byPort.constBegin(); port != byPort.constEnd(); ++port) {
            ports.rows << QStringList{it.key(), port.key(), QString::number(*port)};
            failedRuns += *port;
        }
        stations.rows << QStringList{it.key(), QString::number(failedRuns), QString::number(it->shift.Failed())};
    }
    tables << ports << stations;

    TReportTable hours{QStringLiteral("Boards by hour"),
                       {QStringLiteral("Hour"), QStringLiteral("Passed"), QStringLiteral("Failed")}, {}};
    // Kept in a variable because Hours returns a new map by value; begin and end must come from
    // the same one.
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
    // Finish left the numbers ascending and without repeats, so first and last are the extremes.
    // Carried and missing make up the whole range: 5 and 9 carried are 2, with 3 missing, for the
    // five numbers 5 to 9.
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

    // Where the production line's database approves images: the boards flashed
    // with an image after its approval was withdrawn, by the revocation.
    if (approvalsGiven_) {
        TReportTable revoked{QStringLiteral("Runs after a revocation"),
                             {QStringLiteral("Image"), QStringLiteral("SHA-256"), QStringLiteral("Revoked"),
                              QStringLiteral("Runs"), QStringLiteral("Passed"), QStringLiteral("Board numbers"),
                              QStringLiteral("First run"), QStringLiteral("Last run")},
                             {}};
        for (const TRevocation &revocation : revocations_) {
            if (revocation.runs == 0)
                continue;
            // Sorted in a copy, as this method is const and the numbers stand in the order of Add,
            // repeats included.
            QList<quint64> numbers = revocation.numbers;
            std::sort(numbers.begin(), numbers.end());
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
            QStringList shown;
            for (qsizetype i = 0; i < numbers.size() && i < kMostNumbersShown; ++i)
                shown << QString::number(numbers[i]);
            QString carried = numbers.isEmpty() ? kDash : shown.join(QStringLiteral(", "));
            // With 25 different numbers, the lowest 20 are listed and " … (25 in all)" follows;
            // with exactly 20 nothing is added.
            if (numbers.size() > kMostNumbersShown)
                carried += QStringLiteral(" … (%1 in all)").arg(numbers.size());
            revoked.rows << QStringList{ShowName(revocation.row.image),
                                        revocation.row.sha256,
                                        QStringLiteral("by %1, %2").arg(revocation.row.madeBy, revocation.row.madeAt),
                                        QString::number(revocation.runs),
                                        QString::number(revocation.passed),
                                        carried,
                                        Shown(revocation.first),
                                        Shown(revocation.last)};
        }
        tables << revoked;
    }
    return tables;
}

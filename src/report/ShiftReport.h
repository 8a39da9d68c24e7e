// The shift report: how the production line did over a period, from its journal. Boards,
// outcomes and yield are the gang view's own model (TGangShift), one for each
// station and one for the whole production line, so the report and the view agree; the
// report adds what only a supervisor reads: the board numbers handed out and
// their gaps, and the images flashed.
#pragma once

#include "GangShift.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// Which runs: those that ended from `from` to before `to` (invalid: open), of
// `station` (empty: every station).
struct TReportPeriod {
    QDateTime from, to;
    QString station;
};

// One table as both the PDF and the CSV show it.
struct TReportTable {
    QString title;
    QStringList header;
    QList<QStringList> rows;
};

// What a run without a station (a CSV journal: one PC's) is shown under.
QString ReportStationName(const QString &station);

class TShiftReport {
public:
    // How often the counting reports its progress, in runs.
    static constexpr int kProgressRuns = 10000;
    // Called every kProgressRuns runs counted, and once at the end.
    using TProgress = std::function<void(qsizetype counted, qsizetype total)>;

    // `runs` is the whole source as read: the runs outside the period stay
    // in only to say why a board number is missing from it.
    TShiftReport(const QList<TJournalEntry> &runs, const TReportPeriod &period, const QString &source,
                 const TProgress &progress = {});

    // No run in the period: the document says so.
    bool IsEmpty() const { return selected_ == 0; }
    int Runs() const { return int(selected_); }
    const TGangShift &ProductionLine() const { return productionLine_; }
    const QMap<QString, TGangShift> &Stations() const { return stations_; }
    // Boards passed and failed by the hour their last run ended in.
    QMap<QDateTime, TGangShift::THour> Hours() const { return productionLine_.ByHour(); }
    QString Title() const;

    // What the production line's database says of each image's approval, by SHA-256;
    // an image it says nothing of shows a dash.
    void SetApprovals(const QMap<QString, QString> &approvals) { approvals_ = approvals; }

    // The report's tables, in the document's order.
    QList<TReportTable> Tables() const;

    // Board numbers: a range of missing ones and why they are missing.
    struct TGap {
        quint64 first = 0, last = 0;
        QString why;
    };
    QList<quint64> Numbers() const { return numbers_; }  // carried by the period's runs, ascending, once each
    QList<TGap> Gaps() const { return gaps_; }

private:
    void FindGaps(const QList<TJournalEntry> &runs, const QList<bool> &inPeriod);

    TReportPeriod period_;
    QString source_;
    qsizetype selected_ = 0;
    TGangShift productionLine_{TGangShift::kNoBreak};
    QMap<QString, TGangShift> stations_;
    QMap<QString, int> runsAt_;  // runs by station
    QMap<QString, QString> approvals_;
    QList<quint64> numbers_;
    QList<TGap> gaps_;
    struct TImage {
        QString name, sha256;
        int runs = 0;
        QDateTime first, last;
    };
    QList<TImage> images_;
};

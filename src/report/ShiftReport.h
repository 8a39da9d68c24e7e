// The shift report: how the production line did over a period, from its journal. Boards,
// outcomes and yield are the gang view's own model (TGangShift), one for each
// station, the whole production line's their sum, so the report and the view agree; the
// report adds what only a supervisor reads: the board numbers handed out and
// their gaps, and the images flashed.
#pragma once

#include "Approvals.h"
#include "GangShift.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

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
    // How often the command reports how far it has read, in runs.
    static constexpr int kProgressRuns = 10000;

    // Runs come one at a time (Add), in any order, then Finish.
    TShiftReport(const TReportPeriod &period, const QString &source);
    // Every run of `runs`, then Finish.
    TShiftReport(const QList<TJournalEntry> &runs, const TReportPeriod &period, const QString &source);

    // A run of the source. Those outside the period count for nothing, and
    // only say why a board number is missing from it.
    void Add(const TJournalEntry &run);
    // After the last run: the board numbers' gaps.
    void Finish();

    // No run in the period: the document says so.
    bool IsEmpty() const { return selected_ == 0; }
    int Runs() const { return int(selected_); }
    // The whole production line's figures: its stations' together.
    const TGangShift &ProductionLine() const { return productionLine_; }
    // Boards passed and failed by the hour their last run ended in.
    QMap<QDateTime, TGangShift::THour> Hours() const { return productionLine_.ByHour(); }
    QString Title() const;

    // The production line's approvals and revocations, oldest first
    // (ApprovalHistory), given before the runs: each image shows the word in
    // force on it now (a dash where there is none), and the period's runs
    // that ended while a revocation of their image was in force are listed as
    // such, by that revocation.
    void SetApprovalHistory(const QList<TApprovalRow> &history);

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
    struct TStation {
        TGangShift shift{TGangShift::kNoBreak};
        int runs = 0;
    };
    TStation &StationOf(const QString &station);
    // A run of the period that ended while a revocation of its image was in force counts for it.
    void CountIfRevoked(const TJournalEntry &run, qint64 at, bool numbered, quint64 number);
    // Of the board numbers a revocation's runs carry, shown before the count of all.
    static constexpr qsizetype kMostNumbersShown = 20;
    // Why a number a run outside the period carries is not in it.
    enum : qint32 { kBefore = -1, kAfter = -2 };  // else the station's place in elsewhereAt_
    struct TElsewhere {
        quint64 number;
        qint64 order;  // of the runs as the source gave them: the first says why
        qint32 why;
    };

    TReportPeriod period_;
    qint64 fromMs_, toMs_;
    QString source_;
    qsizetype selected_ = 0;
    qint64 given_ = 0;
    TGangShift productionLine_{TGangShift::kNoBreak};
    QMap<QString, TStation> stations_;  // by the name shown
    QString lastStation_;               // as the last run named it
    TStation *lastAt_ = nullptr;
    QMap<QString, QString> approvals_;  // the word in force on each image now, by SHA-256
    // The approvals table's rows of each image, by SHA-256, oldest first:
    // when each was made and its place in revocations_ (-1: an approval).
    struct TWord {
        qint64 atMs;
        qsizetype revocation;
    };
    QHash<QString, std::vector<TWord>> words_;
    // A revocation, and the period's runs that ended while it was in force.
    struct TRevocation {
        TApprovalRow row;
        int runs = 0, passed = 0;
        QList<quint64> numbers;
        qint64 firstMs = 0, lastMs = 0;
        QDateTime first, last;
    };
    std::vector<TRevocation> revocations_;
    bool approvalsGiven_ = false;
    QList<quint64> numbers_;
    std::vector<TElsewhere> elsewhere_;
    QStringList elsewhereAt_;  // the stations of the numbers taken elsewhere
    QHash<QString, qint32> elsewhereAtIndex_;
    QList<TGap> gaps_;
    struct TImage {
        QString name, sha256;
        int runs = 0;
        QDateTime first, last;
        qint64 firstMs = 0, lastMs = 0;
    };
    QList<TImage> images_;
    QHash<QString, qsizetype> imageAt_;  // by SHA-256 and name
    qsizetype lastImage_ = -1;  // the last run's, and its name as the run gave it
    QString imageKeyName_;
};

/*
 * Runs the report command from checked request to written file. RunReport checks the times and the
 * output's suffix before it opens the source, so a mistyped command line costs no reading. It then
 * hands the approval history to the TShiftReport, adds the runs one at a time, calls Finish, and
 * passes the report to the PDF or CSV writer. Each failure goes through Fail, which prints one
 * line and gives back the exit status.
 */
#include "ReportMain.h"

#include "Approvals.h"
#include "ProductionLineDatabase.h"
#include "RawNames.h"
#include "ReportOutput.h"
#include "RunRecord.h"
#include "ShiftReport.h"

#include <QFileInfo>

#include <unistd.h>

namespace {

constexpr int kUsage = 2;

int Fail(std::FILE *err, int status, const QString &why) {
    std::fprintf(err, "upload: --report: %s\n", qPrintable(ShowName(why)));
    return status;
}

}  // namespace

bool ParseReportTime(const QString &text, bool endOfDay, QDateTime *when) {
    QString t = text.trimmed();
    const QDate day = QDate::fromString(t, Qt::ISODate);
    // The length sets a date alone apart from a date with a time, whose first ten characters are a
    // date too.
    if (day.isValid() && t.size() == 10) {
        *when = QDateTime(endOfDay ? day.addDays(1) : day, QTime(0, 0));
        return true;
    }
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');  // "2026-12-16 06:00", as people write it
    const QDateTime at = QDateTime::fromString(t, Qt::ISODate);
    // Ten characters or fewer that were no valid date above are refused here, whatever QDateTime
    // makes of them.
    if (!at.isValid() || t.size() <= 10)
        return false;
    *when = at;
    return true;
}

bool ReadReportSource(const QString &source, const QDateTime &from, const QDateTime &to,
                      QList<TJournalEntry> *runs, QString *error) {
    return OpenRunRecord(source)->ReadPeriod(from, to, runs, error);
}

int RunReport(const TReportRequest &request, std::FILE *err) {
    TReportPeriod period;
    if (!request.from.isEmpty() && !ParseReportTime(request.from, false, &period.from))
        return Fail(err, kUsage, QStringLiteral("--from %1: expected an ISO 8601 date or date and time, "
                                                "such as 2026-12-16 or 2026-12-16T06:00").arg(request.from));
    if (!request.to.isEmpty() && !ParseReportTime(request.to, true, &period.to))
        return Fail(err, kUsage, QStringLiteral("--to %1: expected an ISO 8601 date or date and time, "
                                                "such as 2026-12-16 or 2026-12-16T14:00").arg(request.to));
    // Equal times are refused as well. The same date for both still passes: --from and --to
    // 2026-12-16 give midnight of the 16th and midnight of the 17th.
    if (period.from.isValid() && period.to.isValid() && period.from >= period.to)
        return Fail(err, kUsage, QStringLiteral("--from %1 is not before --to %2").arg(request.from, request.to));
    // Lower case, so FILE.PDF is taken too; the choice of writer at the end relies on this check
    // and treats whatever is not pdf as csv.
    const QString suffix = QFileInfo(request.output).suffix().toLower();
    if (request.output.isEmpty() || (suffix != QLatin1String("pdf") && suffix != QLatin1String("csv")))
        return Fail(err, kUsage, QStringLiteral("-o FILE.pdf or -o FILE.csv: where the report goes"));
    period.station = request.station;

    // The runs are counted as they are read, none kept, each read only as far
    // as the counts need it.
    const std::unique_ptr<TRunRecord> source = OpenRunRecord(request.source);
    TShiftReport report(period, source->Shown());
    // A large journal takes a while: on a terminal a progress line redrawn in
    // place, into a log file a log line every so many runs.
    const bool terminal = ::isatty(::fileno(err));
    // `total` stays 0 until ReadPeriodEach reports how many runs there are, and no progress is
    // shown before that.
    qint64 total = 0, counted = 0;
    // Says nothing for fewer than kProgressRuns runs. On a terminal the line feed comes only when
    // `done` equals `of`, so each redraw overwrites the one before.
    const auto progress = [&](qint64 done, qint64 of) {
        if (of < TShiftReport::kProgressRuns)
            return;
        std::fprintf(err, terminal ? "\rupload: --report: %lld of %lld runs counted%s" : "upload: --report: %lld of %lld runs counted%s\n",
                     static_cast<long long>(done), static_cast<long long>(of),
                     terminal && done == of ? "\n" : "");
        std::fflush(err);
    };
    QString error;
    // The production line's word on each image it flashed, as it came: approved
    // or revoked, by whom and when, before the runs held against it.
    if (const QString uri = source->ProductionLineDatabase(); !uri.isEmpty()) {
        TProductionLineDatabase database(uri);
        QList<TApprovalRow> history;
        if (!ApprovalHistory(database, &history, &error))
            return Fail(err, kReportCannotRead, error);
        report.SetApprovalHistory(history);
    }
    const bool read = source->ReadPeriodEach(
        period.from, period.to, TRunFields::Counted, [&](qint64 runs) { total = runs; },
        [&](const TJournalEntry &run) {
            report.Add(run);
            // A count that reaches `total` is left to the call after Finish, so the last line is
            // not printed twice.
            if (++counted % TShiftReport::kProgressRuns == 0 && counted < total)
                progress(counted, total);
        },
        &error);
    if (!read)
        return Fail(err, kReportCannotRead, error);
    report.Finish();
    // The same count twice makes `done` equal `of`, which ends the terminal's progress line before
    // any message from the writers.
    progress(counted, counted);
    const bool written = suffix == QLatin1String("pdf") ? WriteReportPdf(report, request.output, &error)
                                                        : WriteReportCsv(report, request.output, &error);
    return written ? 0 : Fail(err, kReportCannotRead, error);
}

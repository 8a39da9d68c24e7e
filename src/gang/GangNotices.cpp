/*
 * Turns what the view knows of the image, the journal and the rows into finished texts, styles and
 * tooltips. The functions keep no state and touch no widget, so the same facts give the same
 * notice. JobNotice and JournalNotice each try their cases in turn and fill a TNotice. BenchOf
 * counts the rows once, and both BenchDoneNotice and ViewTitle judge that count by AllFinished, so
 * the line and the title agree on when the bench is done.
 */
#include "GangNotices.h"

#include "RawNames.h"
#include "RowLook.h"

#include <QLocale>

namespace {

QString Minutes(int seconds) {
    // Whole minutes only: 600 gives "10 min", while 90 stays "90 s" rather than being rounded.
    return seconds % 60 == 0 ? QStringLiteral("%1 min").arg(seconds / 60) : QStringLiteral("%1 s").arg(seconds);
}

QString Bytes(qint64 size) { return QLocale(QLocale::English).toString(size); }

}  // namespace

QString BandStyle(const char *band, int pixels) {
    return QStringLiteral("%1; font-size: %2px").arg(QLatin1String(band)).arg(pixels);
}

TNotice JobNotice(const TJobFolder &job, int timeoutSeconds, const TApprovalSeen &approval, const QString &journalUri) {
    // The text is HTML, so anything from outside is escaped. The empty tooltip, unlike
    // std::nullopt, clears the hash left by an earlier image.
    if (!job.problem.isEmpty())
        return {QStringLiteral("No run starts: ") + job.problem.toHtmlEscaped(), QString::fromLatin1(kRedBand), QString(),
                true};
    const QString limit = QStringLiteral("Each run is cancelled after %1.").arg(Minutes(timeoutSeconds));
    // All four texts go in with one arg call: in a chain, a "%2" inside the image's name would be
    // taken for a placeholder.
    TNotice notice{QStringLiteral("Image: <b>%1</b>, %2 bytes, SHA-256 <b>%3</b>…   %4")
                       .arg(ShowName(job.imageName).toHtmlEscaped(), Bytes(job.size), Sha256Start(job.sha256), limit),
                   QString(), QStringLiteral("SHA-256 of the image: ") + job.sha256};
    if (approval.asked && !approval.approved) {
        // A red band: nothing starts until the image is approved or changed.
        notice.style = QString::fromLatin1(kRedBand);
        notice.band = true;
        // Replaces the image line, while the tooltip keeps the hash. A refusal is shown only if
        // the answer was about this very image; when the hashes differ, the answer belongs to
        // another one and the notice says the database is still being asked.
        notice.text = QStringLiteral("No run starts: ") +
                      (approval.sha256 != job.sha256
                           ? QStringLiteral("asking the line's database whether the image (SHA-256 %1) is approved")
                                 .arg(job.sha256)
                           : RefusalMessage(approval.check, ShowName(job.imageName), job.sha256, journalUri))
                          .toHtmlEscaped();
    } else if (approval.asked && approval.check.verdict == TApprovalCheck::Remembered) {
        // The run may go ahead on a remembered approval, so the image line stays, the caution is
        // added below it and band remains false.
        notice.style = QString::fromLatin1(kAmberText);
        notice.text += QStringLiteral("<br>") + OfflineMessage(approval.check, journalUri).toHtmlEscaped();
    }
    return notice;
}

// Plain text with line breaks, not HTML, so the names are not escaped here. Both hashes are given
// in full.
QString ImageChangedNotice(const TJobFolder &accepted, const TJobFolder &now) {
    // The new image here; the line above the rows still shows the one the runs are given.
    return QStringLiteral("The image changed: no run starts until you accept it.\nNew: %1, %2 bytes, SHA-256 %3\n"
                          "The runs send the image above until then: %4, SHA-256 %5")
        .arg(ShowName(now.imageName), Bytes(now.size), now.sha256, ShowName(accepted.imageName), accepted.sha256);
}

QString WaitingNotice(int waiting) {
    return QStringLiteral("%1 board(s) were attached when the view opened: they wait for Start all (F5).").arg(waiting);
}

TNotice JournalNotice(const TJournalSeen &journal) {
    if (journal.problem.isEmpty() && journal.background) {
        // The rows are safe in the spool; the notice says how many have not reached the database yet.
        const QString where = QStringLiteral("database %1, station %2").arg(journal.shown, journal.station);
        // The reason in brief ("cannot connect"); the whole of it in the tooltip.
        const QString &problem = journal.sendProblem;
        // Keeps what stands between the first and the second ": ", so "journal x: cannot connect:
        // timed out" gives "cannot connect".
        const QString brief = problem.mid(problem.indexOf(QStringLiteral(": ")) + 2).section(QStringLiteral(": "), 0, 0);
        // The number goes in first, as digits cannot hold a placeholder; the other two go in
        // together, so a "%3" in the database's name is left alone. With nothing waiting there is
        // no band, but the last send problem still shows in the tooltip.
        return {journal.waiting == 0 ? QStringLiteral("Journal: ") + where
                                     : QStringLiteral("%1 run(s) wait to be sent to the %2%3")
                                           .arg(journal.waiting)
                                           .arg(where, problem.isEmpty() ? QString() : QStringLiteral(": ") + brief),
                journal.waiting > 0 ? QString::fromLatin1(kAmberBand) : QString(),
                QStringLiteral("Rows wait in ") + journal.spoolPath + (problem.isEmpty() ? QString() : QLatin1Char('\n') + problem),
                journal.waiting > 0};
    }
    if (journal.problem.isEmpty())
        return {QStringLiteral("Journal: ") + ShowName(journal.path), QString(), std::nullopt};
    return {QStringLiteral("Runs are not being recorded (%1 waiting): %2").arg(journal.waiting).arg(journal.problem),
            QString::fromLatin1(kRedBand), std::nullopt, true};
}

TBench BenchOf(const QList<TRowFacts> &rows) {
    TBench bench;
    for (const TRowFacts &row : rows) {
        // An unplugged board's row counts for nothing: four rows with one board gone make a bench
        // of three, which can still finish.
        if (!row.present)
            continue;
        ++bench.boards;
        // A board running, idle (waiting for Start all, say) or without a number has not finished.
        bench.finished += row.state == TGangRun::Passed || row.state == TGangRun::Failed || row.state == TGangRun::Cancelled;
        bench.passed += row.state == TGangRun::Passed;
        bench.failed += row.state == TGangRun::Failed;
    }
    return bench;
}

namespace {
// Without the first test an empty bench would count as finished, since 0 equals 0.
bool AllFinished(const TBench &bench) { return bench.boards > 0 && bench.finished == bench.boards; }
}  // namespace

QString BenchDoneNotice(const TBench &bench) {
    if (!AllFinished(bench))
        return {};
    // BenchOf counts just three states as finished, so the rest are cancelled: 8 finished, 6
    // passed and 1 failed leave 1.
    const int cancelled = bench.finished - bench.passed - bench.failed;
    return QStringLiteral("All %1 board(s) on the bench have finished: %2 passed, %3 failed%4")
        .arg(bench.boards)
        .arg(bench.passed)
        .arg(bench.failed)
        .arg(cancelled > 0 ? QStringLiteral(", %1 cancelled").arg(cancelled) : QString());
}

QString ViewTitle(const QString &station, const TBench &bench) {
    const QString program = QStringLiteral("Simple upload: several devices");
    const QString where = station.isEmpty() ? program : ShowName(station) + QStringLiteral(" – ") + program;
    // The count goes ahead of the station once all have finished. It is filled in before the rest
    // is joined on, so a "%1" in the station's name stays as it is.
    return AllFinished(bench) ? QStringLiteral("All %1 finished – ").arg(bench.boards) + where : where;
}

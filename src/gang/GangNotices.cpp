#include "GangNotices.h"

#include "RawNames.h"

#include <QLocale>

namespace {

const char kAmberBand[] = "background: #f0c040; color: black; font-weight: bold; font-size: 22px; padding: 6px";

QString Minutes(int seconds) {
    return seconds % 60 == 0 ? QStringLiteral("%1 min").arg(seconds / 60) : QStringLiteral("%1 s").arg(seconds);
}

QString Bytes(qint64 size) { return QLocale(QLocale::English).toString(size); }

}  // namespace

TNotice JobNotice(const TJobFolder &job, int timeoutSeconds, const TApprovalSeen &approval, const QString &journalUri) {
    if (!job.problem.isEmpty())
        return {QStringLiteral("No run starts: ") + job.problem.toHtmlEscaped(),
                QStringLiteral("color: #b01e1e; font-weight: bold"), QString()};
    const QString limit = QStringLiteral("Each run is cancelled after %1.").arg(Minutes(timeoutSeconds));
    TNotice notice{QStringLiteral("Image: <b>%1</b>, %2 bytes, SHA-256 <b>%3</b>…   %4")
                       .arg(ShowName(job.imageName).toHtmlEscaped(), Bytes(job.size), job.sha256.left(12), limit),
                   QString(), QStringLiteral("SHA-256 of the image: ") + job.sha256};
    if (approval.asked && !approval.approved) {
        // A red band: nothing starts until the image is approved or changed.
        notice.style = QStringLiteral("background: #b01e1e; color: white; font-weight: bold; padding: 6px");
        notice.text = QStringLiteral("No run starts: ") +
                      (approval.sha256 != job.sha256
                           ? QStringLiteral("asking the line's database whether the image (SHA-256 %1) is approved")
                                 .arg(job.sha256)
                           : RefusalMessage(approval.check, ShowName(job.imageName), job.sha256, journalUri))
                          .toHtmlEscaped();
    } else if (approval.asked && approval.check.verdict == TApprovalCheck::Remembered) {
        notice.style = QString::fromLatin1(kAmberText);
        notice.text += QStringLiteral("<br>") + OfflineMessage(approval.check, journalUri).toHtmlEscaped();
    }
    return notice;
}

QString ImageChangedNotice(const TJobFolder &accepted, const TJobFolder &now) {
    return QStringLiteral("The image changed: no run starts until you accept it.\nWas %1, %2 bytes, SHA-256 %3\nNow %4, %5 bytes, SHA-256 %6")
        .arg(ShowName(accepted.imageName), Bytes(accepted.size), accepted.sha256, ShowName(now.imageName), Bytes(now.size),
             now.sha256);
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
        const QString brief = problem.mid(problem.indexOf(QStringLiteral(": ")) + 2).section(QStringLiteral(": "), 0, 0);
        return {journal.waiting == 0 ? QStringLiteral("Journal: ") + where
                                     : QStringLiteral("%1 run(s) wait to be sent to the %2%3")
                                           .arg(journal.waiting)
                                           .arg(where, problem.isEmpty() ? QString() : QStringLiteral(": ") + brief),
                journal.waiting > 0 ? QString::fromLatin1(kAmberBand) : QString(),
                QStringLiteral("Rows wait in ") + journal.spoolPath + (problem.isEmpty() ? QString() : QLatin1Char('\n') + problem)};
    }
    if (journal.problem.isEmpty())
        return {QStringLiteral("Journal: ") + ShowName(journal.path), QString(), std::nullopt};
    return {QStringLiteral("Runs are not being recorded (%1 waiting): %2").arg(journal.waiting).arg(journal.problem),
            QString::fromLatin1(kRedBand), std::nullopt};
}

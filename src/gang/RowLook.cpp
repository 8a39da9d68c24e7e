#include "RowLook.h"

#include "Endings.h"
#include "RunRecord.h"

#include <QFontMetricsF>
#include <QImage>

namespace {

// The state's words for the run alone, without the row's number or flags.
QString ResultText(const TRowFacts &run) {
    switch (run.state) {
    case TGangRun::Idle:
        return QStringLiteral("idle");
    case TGangRun::Running:
        return run.blocks > 0 ? QStringLiteral("running, block %1 of %2").arg(run.block).arg(run.blocks)
                              : QStringLiteral("running");
    case TGangRun::Passed:
        return QStringLiteral("passed");
    case TGangRun::Cancelled: {
        bool notFlashed = false;
        OwnEnding(run.ending.text, &notFlashed);
        return notFlashed ? QStringLiteral("cancelled, not flashed") : QStringLiteral("cancelled");
    }
    case TGangRun::NotStarted:
        // Short enough to read from across the production line; the log says why.
        return run.ending.status == ExitCodeOf(TEnding::SerialsUsedUp) ? QStringLiteral("not started: numbers used up")
                                                                       : QStringLiteral("not started: no number");
    case TGangRun::Failed:
        break;
    }
    // A board never flashed says so first, in the failed rows' red.
    bool notFlashed = false;
    OwnEnding(run.ending.text, &notFlashed);
    const int silent = int(run.silentMsAtEnd / 1000);
    return notFlashed ? WorkerReason(run.ending, silent) : FailedRunWords(run.ending, silent);
}

bool Silent(const TRowFacts &row) { return row.Running() && row.quietMs >= row.job.quietMs; }

QString StateText(const TRowFacts &row) {
    // With --serial the board's number leads, once its run has taken one.
    const QString number = row.serial.isEmpty() ? QString() : QStringLiteral("No. %1: ").arg(row.serial);
    if (Silent(row))
        return number + QStringLiteral("no answer for %1 s").arg(row.quietMs / 1000);
    // The ending stays in the last log line and the tooltip: the state says what matters first.
    if (!row.present && !row.Running())
        return number + QStringLiteral("removed: ") + ResultText(row);
    if (row.waiting)
        return QStringLiteral("waiting for Start all (F5)");
    if (row.state == TGangRun::Idle && row.job.imageChanged)
        return QStringLiteral("idle: the image changed");
    if (row.state == TGangRun::Idle && row.job.folderWrong)
        return QStringLiteral("idle: the folder is not right");
    if (row.state == TGangRun::Idle && !row.job.approved)
        return QStringLiteral("idle: the image is not approved");
    return number + ResultText(row);
}

TRowTone ToneOf(const TRowFacts &row, bool removed) {
    if (removed)
        switch (row.state) {
        case TGangRun::Passed:
            return TRowTone::RemovedPassed;
        case TGangRun::Failed:
            return TRowTone::RemovedFailed;
        case TGangRun::Cancelled:
            return TRowTone::RemovedCancelled;
        default:
            return TRowTone::Removed;
        }
    if (Silent(row))
        return TRowTone::Silent;
    switch (row.state) {
    case TGangRun::Passed:
        return TRowTone::Passed;
    case TGangRun::Failed:
        return TRowTone::Failed;
    case TGangRun::Cancelled:
    case TGangRun::NotStarted:
        return TRowTone::Cancelled;
    case TGangRun::Running:
        return TRowTone::Running;
    case TGangRun::Idle:
        break;
    }
    return TRowTone::Plain;
}

}  // namespace

QString Sha256Start(const QString &sha256) { return sha256.left(12); }

bool StartsWithTheDatabaseBack(const TRowFacts &row, bool restored) {
    return row.present && !row.waiting && !restored && row.state == TGangRun::NotStarted &&
           row.ending.status == ExitCodeOf(TEnding::SerialStore);
}

bool DatabaseAnswered(const TApprovalCheck &check) {
    return check.verdict != TApprovalCheck::Remembered && check.verdict != TApprovalCheck::Unreachable;
}

TRowFacts RowFactsOf(const TGangRun &run, bool present, bool waiting, const TRowJob &job) {
    TRowFacts row;
    row.state = run.State();
    row.ending = run.RowEnding();
    row.percent = run.Percent();
    row.block = run.Block();
    row.blocks = run.Blocks();
    row.seconds = run.Seconds();
    row.quietMs = run.QuietMs();
    row.silentMsAtEnd = run.SilentMsAtEnd();
    row.serial = run.Serial();
    row.lastLogLine = run.LastLogLine();
    row.imageSha256 = run.ImageSha256();
    row.sentSha256 = run.SentSha256();
    row.present = present;
    row.waiting = waiting;
    row.job = job;
    return row;
}

TLook LookOf(TRowTone tone, const TLook &plain) {
    switch (tone) {
    case TRowTone::Plain:
        break;
    case TRowTone::Running:
        return {QColor(0xd6, 0xe6, 0xff), Qt::black};
    case TRowTone::Passed:
        return {QColor(0x1b, 0x7a, 0x32), Qt::white};
    case TRowTone::Failed:
        return {QColor(0xb0, 0x1e, 0x1e), Qt::white};
    // Amber, light, and the orange of a run gone quiet, deep: told apart by
    // their lightness as much as by their hue.
    case TRowTone::Cancelled:
        return {QColor(0xf7, 0xdc, 0x7a), Qt::black};
    case TRowTone::Silent:  // a running row whose run has gone quiet
        return {QColor(0xf2, 0x6b, 0x00), Qt::black};
    // A board that has gone: its outcome's colour in stripes, muted. A failed
    // board that drops off stays red to the eye.
    case TRowTone::Removed:
        return {QColor(0xc8, 0xc8, 0xc8), QColor(0x40, 0x40, 0x40), true};
    case TRowTone::RemovedPassed:
        return {QColor(0xb8, 0xd8, 0xbf), QColor(0x1b, 0x4d, 0x27), true};
    case TRowTone::RemovedFailed:
        return {QColor(0xe6, 0xb4, 0xb4), QColor(0x7a, 0x12, 0x12), true};
    case TRowTone::RemovedCancelled:
        return {QColor(0xec, 0xdc, 0xa8), QColor(0x5a, 0x46, 0x00), true};
    }
    return plain;
}

QBrush RowBrush(const TLook &look) {
    if (!look.striped)
        return QBrush(look.background);
    // Broad diagonal stripes of the colour on white, seen as such from afar.
    constexpr int kTile = 24;
    QImage tile(kTile, kTile, QImage::Format_RGB32);
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x)
            tile.setPixelColor(x, y, (x + y) % kTile < kTile / 2 ? look.background : QColor(Qt::white));
    return QBrush(tile);
}

int TwoMetrePixels(QFont font) {
    font.setBold(true);
    int pixels = kCapitalPixels;
    for (;; ++pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).capHeight() >= kCapitalPixels || pixels >= 4 * kCapitalPixels)
            return pixels;
    }
}

TRowShown RowShown(const TRowFacts &row) {
    TRowShown shown;
    shown.removed = !row.present && !row.Running();
    shown.tone = ToneOf(row, shown.removed);
    shown.state = StateText(row);
    shown.stateToolTip = row.state == TGangRun::NotStarted
                             ? ResultText(row) + QStringLiteral(" (") + row.ending.text + QLatin1Char(')')
                             : ResultText(row);
    shown.gauge = row.state == TGangRun::Passed ? 100 : row.percent;
    // A failed or cancelled run's gauge stays where it stopped, with the block.
    const bool stopped = row.state == TGangRun::Failed || row.state == TGangRun::Cancelled;
    shown.gaugeFormat = stopped && row.block > 0 && row.blocks > 0
                            ? QStringLiteral("%p % at block %1 of %2").arg(row.block).arg(row.blocks)
                            : QStringLiteral("%p %");
    shown.time = row.state == TGangRun::Idle ? QString() : QStringLiteral("%1 s").arg(row.seconds, 0, 'f', 1);
    // An ended run's "Last log line" is its ending as the program gave it (and what
    // the device said instead): the log may end on any log line of its own.
    const bool ended = row.state != TGangRun::Idle && !row.Running();
    shown.last = ended ? row.ending.text + (row.ending.detail.isEmpty() ? QString() : QStringLiteral(": ") + row.ending.detail)
                       : row.lastLogLine;
    shown.lastToolTip = row.lastLogLine;
    // The image the run was given, by the start of the SHA-256 the line above
    // the rows shows; the image as sent, its number written in, only differs
    // from it by that number.
    shown.image = Sha256Start(row.imageSha256);
    shown.imageToolTip = row.imageSha256.isEmpty() ? QString() : QStringLiteral("SHA-256 of the image: ") + row.imageSha256;
    if (!row.sentSha256.isEmpty())
        shown.imageToolTip += QStringLiteral("\nAs sent, No. %1 written in: %2").arg(row.serial, row.sentSha256);
    shown.canStart = !row.Running() && row.present && !row.job.folderWrong && row.job.approved;
    return shown;
}

#include "RunOutcome.h"

#include "EventFormat.h"
#include "RunRecord.h"

TRowEnding RowEndingOf(int status, const QString &text, const TWrongReply &reply, const QString &detail) {
    return {status, text, reply, detail, EndingOfRecord(status, text.toStdString())};
}

TRowEnding RowEndingOfEvent(const QJsonObject &end) {
    namespace Field = RunEvents::Field;
    return RowEndingOf(end.value(Field::Status).toInt(), end.value(Field::Ending).toString(),
                       RunEvents::WrongReplyOf(end), end.value(Field::Detail).toString());
}

TRunOutcome OutcomeOf(const TRowEnding &run) {
    // A run cancelled by a signal (Cancel on its row sends one) is neither
    // passed nor failed, whether it said so or was killed by it.
    for (const TEnding cancel : {TEnding::SigHup, TEnding::SigInt, TEnding::SigQuit, TEnding::SigTerm})
        if (run.status == ExitCodeOf(cancel))
            return TRunOutcome::Cancelled;
    for (const TEnding noNumber : {TEnding::SerialStore, TEnding::SerialsUsedUp})
        if (run.status == ExitCodeOf(noNumber))
            return TRunOutcome::NotStarted;
    return run.ending == TEnding::Success ? TRunOutcome::Passed : TRunOutcome::Failed;
}

namespace {
// The step a wrong reply came at, as the reason names it: "after NONO".
QString StepShown(const TWrongReply &reply) {
    using TStep = TWrongReply::TStep;
    switch (reply.step) {
    case TStep::Length: return QStringLiteral("the length");
    case TStep::Block: return QStringLiteral("block %1").arg(reply.block);
    case TStep::Checksum: return QStringLiteral("the checksum");
    default: return QString::fromStdString(StepName(reply.step));
    }
}
}  // namespace

QString WorkerReason(const TRowEnding &run, int silentSeconds) {
    // A board that was never flashed says so before the run's own reason.
    bool notFlashed = false;
    const QString own = OwnEnding(run.text, &notFlashed);
    if (notFlashed)
        return NotFlashedEnding(WorkerReason(RowEndingOf(run.status, own, run.reply, run.detail), silentSeconds));
    switch (run.ending) {
    case TEnding::Checksum: return QStringLiteral("checksum mismatch");
    case TEnding::FlashWrite: return QStringLiteral("flash write error");
    case TEnding::HangUp: return QStringLiteral("line dropped");
    case TEnding::NeverEnded: return QStringLiteral("never ended, may be half flashed");
    case TEnding::Protocol:
        // What came instead, and after what; a reply lost to a full ring is not told.
        if (run.reply.step != TWrongReply::TStep::None && !run.reply.got.empty())
            return QStringLiteral("wrong reply from the loader (%1 after %2)")
                .arg(QString::fromStdString(PrintableReply(run.reply.got)), StepShown(run.reply));
        return QStringLiteral("wrong reply from the loader");
    case TEnding::TimedOut:
        return silentSeconds > 0 ? QStringLiteral("no answer for %1 s").arg(silentSeconds)
                                 : QStringLiteral("over the time limit");
    case TEnding::Port: return QStringLiteral("port would not open");
    case TEnding::ImageChanged: return QStringLiteral("not the image shown");
    case TEnding::SerialField: return QStringLiteral("number's place in the image not blank");
    case TEnding::FileSize:
    case TEnding::CompressedSize: return QStringLiteral("image of the wrong size");
    case TEnding::FileError:
    case TEnding::ImageUnreadable: return QStringLiteral("image or simple.dat unreadable");
    case TEnding::SerialCheck: return QStringLiteral("upload error");
    case TEnding::ChildCannotStart: return QStringLiteral("the run could not start");
    case TEnding::ChildKilled:
        return QStringLiteral("the run was killed (signal %1)").arg(run.status - ExitCodeOf(TEnding::ChildKilled));
    default: break;
    }
    if (EndedUnreported(run.status, run.text.toStdString()))
        // A child that could not enter the run's folder exits with the status
        // of a run that could not start.
        return run.status == ExitCodeOf(TEnding::ChildCannotStart) ? QStringLiteral("the run could not start")
                                                                  : QStringLiteral("the run ended without saying how");
    return run.text;
}

QString FailedRunWords(const TRowEnding &ending, int silentSeconds) {
    return QStringLiteral("failed: ") + WorkerReason(ending, silentSeconds);
}

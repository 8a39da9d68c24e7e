#include "BatchRecord.h"

#include "Approvals.h"
#include "NumberSources.h"
#include "ProductionLineDatabase.h"
#include "RawNames.h"
#include "ImageFiles.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <cstdio>

namespace {
QByteArray Sha256Of(const uint8_t *bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes, TUploadEngine::kImageSize), QCryptographicHash::Sha256);
}
}  // namespace

QString NumberStorePath(const TUploadOptions &options) {
    return OpenNumberSource(options.serial.store, options.journal)->Path();
}

QStringList RowSerialArguments(const TUploadOptions &options) {
    const TSerialOptions &s = options.serial;
    if (!s.on)
        return {};
    QStringList args{QStringLiteral("--serial"), s.fieldArg, QStringLiteral("--serial-first"), QString::number(s.first),
                     QStringLiteral("--serial-last"), QString::number(s.last)};
    if (!s.store.isEmpty() || !options.journal.isEmpty())
        args << QStringLiteral("--serial-store") << OpenNumberSource(s.store, options.journal)->Shown();
    return args;
}

TBatchRecord::TBatchRecord(const TUploadOptions &options)
    : serial_(options.serial), numbers_(OpenNumberSource(options.serial.store, options.journal)),
      expectSha256_(options.expectSha256) {
    // A range is cut to what the source can hand out at all.
    serial_.last = std::min(serial_.last, numbers_->Largest());
    if (options.journal.isEmpty())
        return;
    record_ = OpenRunRecord(options.journal);
    if (!options.station.isEmpty())
        record_->SetStation(options.station);
    // This run ends: a record it cannot write waits on disk for the next.
    record_->KeepOnDisk();
}

TImageVerdict TBatchRecord::ImageRead(const std::string &name, const uint8_t *image) {
    image_ = NameFromBytes(QByteArray(name.data(), qsizetype(name.size())));
    sha256_ = Sha256Of(image);
    // An image replaced under its name since the run was told it: refused
    // before the port opens, and before a board number is taken for it.
    if (!expectSha256_.isEmpty() && sha256_.toHex() != expectSha256_.toLatin1()) {
        std::fprintf(stderr, "upload: --expect-sha256: the image %s has SHA-256 %s, not %s\n",
                     qPrintable(ShowName(image_)), sha256_.toHex().constData(), qPrintable(expectSha256_));
        return {TEnding::ImageChanged, {}};
    }
    // A production line's station flashes only what its supervisor approved:
    // refused before the port opens and before a number is taken.
    const QString database = record_ ? record_->ProductionLineDatabase() : QString();
    if (!database.isEmpty()) {
        const bool approved = Approved(database);
        // A cancel while the database was asked ends the run as that cancel
        // says, whatever the check made of it: not the remembered image run
        // on a database the cancel cut off.
        const TEnding cancel = Cancel();
        if (cancel != TEnding::None)
            return {cancel, {}};
        if (!approved)
            return {TEnding::NotApproved, {}};
    }
    if (!serial_.on)
        return {};
    TImageVerdict verdict = TakeBoardNumber(image);
    if (verdict.refusal == TEnding::None) {
        // The image as it goes out, with its number written in as the run will.
        QByteArray sent(reinterpret_cast<const char *>(image), TUploadEngine::kImageSize);
        ApplyBoardNumber(reinterpret_cast<uint8_t *>(sent.data()), verdict.stamp);
        sentSha256_ = Sha256Of(reinterpret_cast<const uint8_t *>(sent.constData()));
    }
    return verdict;
}

TEnding TBatchRecord::Cancel() const { return cancelled_ ? cancelled_() : TEnding::None; }

TDatabaseLimits TBatchRecord::Limits() const {
    TDatabaseLimits limits;
    if (cancelled_)
        limits.stop = [this] { return cancelled_() != TEnding::None; };
    return limits;
}

bool TBatchRecord::Approved(const QString &uri) const {
    TProductionLineDatabase database(uri);
    // Bounded like every call on the database, and cut short by a cancel.
    database.SetLimits(Limits());
    const QString sha256 = QString::fromLatin1(sha256_.toHex());
    const TApprovalCheck check = CheckApproval(database, uri, sha256);
    if (Cancel() != TEnding::None) {
        if (!check.problem.isEmpty())
            std::fprintf(stderr, "upload: the image's approval was not asked: %s\n", qPrintable(check.problem));
        return false;
    }
    if (check.verdict == TApprovalCheck::Remembered)
        std::fprintf(stderr, "upload: %s\n", qPrintable(OfflineMessage(check, uri)));
    if (!check.Allows())
        std::fprintf(stderr, "upload: %s\n", qPrintable(RefusalMessage(check, ShowName(image_), sha256, uri)));
    return check.Allows();
}

TImageVerdict TBatchRecord::TakeBoardNumber(const uint8_t *image) {
    // Never over code: only an erased field is written, and a refused image
    // costs no number.
    QString why;
    if (!FieldIsBlank(serial_.field, image, &why)) {
        std::fprintf(stderr, "upload: --serial %s: the field %s; only erased flash (0xFF) is written over\n",
                     qPrintable(serial_.fieldArg), qPrintable(why));
        return {TEnding::SerialField, {}};
    }
    const TTakeResult taken = numbers_->Take(serial_.first, serial_.last, &number_, &why, Limits().stop);
    // A cancel while the database was asked ends the run as that cancel says,
    // before the port, with no number taken.
    const TEnding cancel = Cancel();
    if (taken == TTakeResult::Failed && cancel != TEnding::None) {
        std::fprintf(stderr, "upload: no number taken: %s\n", qPrintable(why));
        return {cancel, {}};
    }
    switch (taken) {
    case TTakeResult::Taken:
        break;
    case TTakeResult::Exhausted:
        std::fprintf(stderr, "upload: every number from %llu to %llu has been handed out (%s)\n",
                     static_cast<unsigned long long>(serial_.first), static_cast<unsigned long long>(serial_.last),
                     qPrintable(ShowName(numbers_->Shown())));
        return {TEnding::SerialsUsedUp, {}};
    case TTakeResult::Failed:
        std::fprintf(stderr, "upload: %s\n", qPrintable(why));
        return {TEnding::SerialStore, {}};
    }
    hasNumber_ = true;
    // The number is the run's from here on, whatever its ending.
    return {TEnding::None, {serial_.field.offset, FieldBytes(serial_.field, number_, &why)}};
}

bool TBatchRecord::WriteJournal(const TEnded &run, const TDatabaseLimits &limits, QString *error) const {
    if (!record_)
        return true;
    TJournalEntry entry;
    entry.when = QDateTime::currentDateTime();
    entry.port = run.port;
    entry.image = image_;
    entry.sha256 = QString::fromLatin1(sha256_.toHex());
    // A number taken is never lost from the record, even when no board got it.
    entry.ending = hasNumber_ && !run.imageSent && run.status != 0 ? NotFlashedEnding(run.ending) : run.ending;
    entry.status = run.status;
    entry.seconds = run.seconds;
    entry.serial = Serial();
    entry.sentSha256 = QString::fromLatin1(sentSha256_.toHex());
    if (!record_->Append(entry, error))
        return false;
    // The row is safe in the spool; it goes now if the database can be
    // reached in time, with any rows left there before it, else with a
    // later run.
    QString why;
    if (!record_->SendNow(&why, limits)) {
        *error = QStringLiteral("%1; the run's row waits in %2 (%3 waiting) and goes with the next run that reaches "
                                "the database")
                     .arg(why, record_->SpoolPath())
                     .arg(record_->Waiting());
        return false;
    }
    return true;
}

#include "BatchRecord.h"

#include "Approvals.h"
#include "GangJournal.h"
#include "LineDatabase.h"
#include "NumberStore.h"
#include "RawNames.h"
#include "ImageFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {
QByteArray Sha256Of(const uint8_t *bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes, TUploadEngine::kImageSize), QCryptographicHash::Sha256);
}
}  // namespace

QString NumberStorePath(const TUploadOptions &options) {
    if (!options.serial.store.isEmpty())
        return options.serial.store;
    // A line of stations takes its numbers where it records its runs.
    if (IsDatabaseUri(options.journal))
        return options.journal;
    const QDir beside = options.journal.isEmpty() ? QDir::current() : QFileInfo(options.journal).dir();
    return beside.filePath(QString::fromLatin1(kNumberStoreName));
}

QStringList RowSerialArguments(const TUploadOptions &options) {
    const TSerialOptions &s = options.serial;
    if (!s.on)
        return {};
    QStringList args{QStringLiteral("--serial"), s.fieldArg, QStringLiteral("--serial-first"), QString::number(s.first),
                     QStringLiteral("--serial-last"), QString::number(s.last)};
    if (!s.store.isEmpty() || !options.journal.isEmpty())
        args << QStringLiteral("--serial-store") << UriWithoutPassword(NumberStorePath(options));
    return args;
}

TBatchRecord::TBatchRecord(const TUploadOptions &options)
    : serial_(options.serial), store_(NumberStorePath(options)), journal_(options.journal), station_(options.station),
      expectSha256_(options.expectSha256) {
    // The database's sequences end at the largest bigint, and so does the range.
    if (IsDatabaseUri(store_))
        serial_.last = std::min(serial_.last, kLargestDatabaseNumber);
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
    // A line's station flashes only what its supervisor approved: refused
    // before the port opens and before a number is taken.
    if (IsDatabaseUri(journal_) && !Approved()) {
        // A cancel while the database was asked ends the run as that cancel says.
        const TEnding cancel = Cancel();
        return {cancel != TEnding::None ? cancel : TEnding::NotApproved, {}};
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

bool TBatchRecord::Approved() const {
    TLineDatabase database(journal_);
    // Bounded like every call on the database, and cut short by a cancel.
    database.SetLimits(Limits());
    const QString sha256 = QString::fromLatin1(sha256_.toHex());
    const TApprovalCheck check = CheckApproval(database, journal_, sha256);
    if (check.verdict == TApprovalCheck::Remembered)
        std::fprintf(stderr, "upload: %s\n", qPrintable(OfflineLine(check, journal_)));
    if (!check.Allows() && Cancel() == TEnding::None)
        std::fprintf(stderr, "upload: %s\n", qPrintable(RefusalLine(check, ShowName(image_), sha256, journal_)));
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
    const TTakeResult taken = IsDatabaseUri(store_)
                                  ? TakeDatabaseNumber(store_, serial_.first, serial_.last, &number_, &why, Limits())
                                  : TakeNumber(store_, serial_.first, serial_.last, &number_, &why);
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
                     qPrintable(IsDatabaseUri(store_) ? UriWithoutPassword(store_) : store_));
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
    if (journal_.isEmpty())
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
    TGangJournal journal(journal_);
    if (!station_.isEmpty())
        journal.SetStation(station_);
    // This run ends: a line it cannot write waits on disk for the next.
    journal.KeepOnDisk();
    if (!journal.Append(entry, error))
        return false;
    // The row is safe in the spool; it goes now if the database can be
    // reached in time, with any rows left there before it, else with a
    // later run.
    QString why;
    if (!journal.SendNow(&why, limits)) {
        *error = QStringLiteral("%1; the run's row waits in %2 (%3 waiting) and goes with the next run that reaches "
                                "the database")
                     .arg(why, journal.SpoolPath())
                     .arg(journal.Waiting());
        return false;
    }
    return true;
}

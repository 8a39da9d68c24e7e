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
#include <unistd.h>

namespace {
// How long a gang view's run cancelled by SIGTERM waits to learn whether its
// view has gone; a run that does not learn it in time leaves its ending with
// its beginning, for the next start.
constexpr int kOrphanedMs = 500;

QByteArray Sha256Of(const uint8_t *bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes, kImageSize), QCryptographicHash::Sha256);
}
}  // namespace

QString NumberStorePath(const TUploadOptions &options) {
    return NameFromBytes(QByteArray::fromStdString(OpenNumberSource(options.serial.store, options.journal)->Path()));
}

QStringList RowSerialArguments(const TUploadOptions &options) {
    const TSerialOptions &s = options.serial;
    if (!s.on)
        return {};
    // Names and the field as their bytes came, for the rows' command lines.
    const auto text = [](const std::string &bytes) { return NameFromBytes(QByteArray::fromStdString(bytes)); };
    QStringList args{QStringLiteral("--serial"), text(s.fieldArg), QStringLiteral("--serial-first"),
                     QString::number(s.first), QStringLiteral("--serial-last"), QString::number(s.last)};
    if (!s.store.empty() || !options.journal.isEmpty())
        args << QStringLiteral("--serial-store") << text(OpenNumberSource(s.store, options.journal)->Shown());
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
    port_ = NameFromCore(PortChoiceOf(options).device);
    forView_ = options.rowAttempt > 0;
    if (forView_) {
        runId_ = options.rowRunId;
        board_ = options.rowBoard;
        attempt_ = options.rowAttempt;
        view_ = ::getppid();
        return;  // the view records what its last PC left begun
    }
    runId_ = NewRunId();
    QString why;
    if (const int recorded = record_->RecordUnended(&why); recorded > 0)
        std::fprintf(stderr, "upload: journal %s: %d run(s) begun and never ended by an earlier program are on "
                             "record now (%s)\n",
                     qPrintable(record_->Shown()), recorded, EndingText(TEnding::NeverEnded).c_str());
    if (!why.isEmpty())
        std::fprintf(stderr, "upload: %s\n", qPrintable(why));
}

TJournalEntry TBatchRecord::Entry() const {
    TJournalEntry entry;
    entry.when = QDateTime::currentDateTime();
    entry.port = port_;
    entry.image = image_;
    entry.sha256 = QString::fromLatin1(sha256_.toHex());
    entry.serial = Serial();
    entry.sentSha256 = QString::fromLatin1(sentSha256_.toHex());
    entry.board = board_;
    entry.attempt = attempt_;
    entry.runId = runId_;
    entry.station = record_ ? record_->Station() : QString();
    return entry;
}

void TBatchRecord::BeginRecord() {
    if (!record_)
        return;
    // On record from before the port opens: a PC that dies mid-run leaves
    // this, which the next start on the journal records.
    beginning_ = std::make_unique<TRunBeginning>();
    QString why;
    if (!beginning_->Begin(record_->BeginningsFolder(), Entry(), &why))
        std::fprintf(stderr, "upload: %s; the run goes on, but should this PC stop mid-run its record is lost\n",
                     qPrintable(why));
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
    // A gang view's run was told the image the view's approval allowed.
    const QString database = record_ && !forView_ ? record_->ProductionLineDatabase() : QString();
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
    if (!serial_.on) {
        BeginRecord();
        return {};
    }
    TImageVerdict verdict = TakeBoardNumber(image);
    if (verdict.refusal == TEnding::None) {
        // The image as it goes out, with its number written in as the run will.
        QByteArray sent(reinterpret_cast<const char *>(image), kImageSize);
        ApplyBoardNumber(reinterpret_cast<uint8_t *>(sent.data()), verdict.stamp);
        sentSha256_ = Sha256Of(reinterpret_cast<const uint8_t *>(sent.constData()));
        BeginRecord();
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

namespace {
// A reason or name from the numbers' room (bytes) as every other message
// shows one: bytes that are not UTF-8, and control characters, as \xNN.
std::string Shown(const std::string &bytes) {
    return ShowInLine(NameFromBytes(QByteArray::fromStdString(bytes))).toStdString();
}
}  // namespace

TImageVerdict TBatchRecord::TakeBoardNumber(const uint8_t *image) {
    // Never over code: only an erased field is written, and a refused image
    // costs no number.
    std::string why;
    if (!FieldIsBlank(serial_.field, image, &why)) {
        std::fprintf(stderr, "upload: --serial %s: the field %s; only erased flash (0xFF) is written over\n",
                     Shown(serial_.fieldArg).c_str(), Shown(why).c_str());
        return {TEnding::SerialField, {}};
    }
    const TTakeResult taken = numbers_->Take(serial_.first, serial_.last, &number_, &why, Limits().stop);
    // A cancel while the database was asked ends the run as that cancel says,
    // before the port, with no number taken.
    const TEnding cancel = Cancel();
    if (taken == TTakeResult::Failed && cancel != TEnding::None) {
        std::fprintf(stderr, "upload: no number taken: %s\n", Shown(why).c_str());
        return {cancel, {}};
    }
    switch (taken) {
    case TTakeResult::Taken:
        break;
    case TTakeResult::Exhausted:
        std::fprintf(stderr, "upload: every number from %llu to %llu has been handed out (%s)\n",
                     static_cast<unsigned long long>(serial_.first), static_cast<unsigned long long>(serial_.last),
                     qPrintable(ShowName(NameFromBytes(QByteArray::fromStdString(numbers_->Shown())))));
        return {TEnding::SerialsUsedUp, {}};
    case TTakeResult::Failed:
        std::fprintf(stderr, "upload: %s\n", Shown(why).c_str());
        return {TEnding::SerialStore, {}};
    }
    hasNumber_ = true;
    // The number is the run's from here on, whatever its ending.
    const std::string bytes = FieldBytes(serial_.field, number_, &why);
    return {TEnding::None, {serial_.field.offset, bytes}};
}

bool TBatchRecord::WriteJournal(const TEnded &run, const TDatabaseLimits &limits, QString *error) const {
    if (!record_)
        return true;
    TJournalEntry entry = Entry();
    entry.port = run.port;
    // A number taken is never lost from the record, even when no board got it.
    entry.ending = RecordedEnding(run.ending, run.status, hasNumber_, run.imageSent);
    entry.status = run.status;
    entry.seconds = run.seconds;
    entry.percent = run.percent;
    entry.block = run.block;
    entry.blocks = run.blocks;
    // The run's ending goes with its beginning first: should the row be lost
    // now, the next start records the run as it ended.
    if (QString why; beginning_ && !beginning_->End(entry, &why))
        std::fprintf(stderr, "upload: %s\n", qPrintable(why));
    // A gang view's run: the view writes the row from what the run told it,
    // and takes the beginning once the run has let go of it. A view that has
    // gone (its end cancelled the run) leaves the row to the run.
    if (forView_) {
        // A SIGTERM may be the view's death (or its Cancel): the system
        // hands the run to a new parent once the view's last thread has gone.
        const bool terminated = run.status == ExitCodeOf(TEnding::SigTerm);
        for (int waited = 0; terminated && ::getppid() == view_ && waited < kOrphanedMs; waited += 10)
            ::usleep(10000);
        if (::getppid() == view_)
            return true;
    }
    if (!record_->Append(entry, error)) {
        if (beginning_ && !record_->HoldsUnsaved())
            beginning_->Close();  // the row waits in the spool, safe
        return false;
    }
    if (beginning_)
        beginning_->Close();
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

/*
 * Records approvals and revocations of images as rows of a database table, and decides from the
 * newest row for a SHA-256 whether that image may run. Approving and revoking each insert a row
 * and hand it back as the database stored it. A check also keeps a small memory file up to date,
 * which answers only while the database is away. The finished check is turned into the operator's
 * text by separate functions. The watch repeats the check on a thread of its own, at an interval
 * or as soon as another hash is given, and passes each result to a callback.
 */
#include "Approvals.h"

#include "JournalTime.h"
#include "ProductionLineDatabase.h"
#include "RunSpool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <chrono>

namespace {

// SQLSTATE of a right the user lacks.
const char kNoRight[] = "42501";
// The row as read back: RETURNING and the look-up give the same columns.
const char kRowColumns[] = "action, sha256, image, size, note, made_by, date_trunc('second', made_at)";
// The users that may approve: those that can log in and insert there
// (column grants count; superusers may anything).
const char kMayApprove[] = "SELECT rolname FROM pg_roles WHERE rolcanlogin AND "
                           "has_any_column_privilege(oid, '%1', 'INSERT') ORDER BY rolname";

// The positions follow the order of kRowColumns, so the two change together. A column that is
// absent reads as an empty string, and a size that is no number as 0.
TApprovalRow RowOf(const QStringList &values) {
    TApprovalRow row;
    row.action = values.value(0);
    row.sha256 = values.value(1);
    row.image = values.value(2);
    row.size = values.value(3).toLongLong();
    row.note = values.value(4);
    row.madeBy = values.value(5);
    row.madeAt = values.value(6);
    return row;
}

// Adds one row by `sql`; false with the reason, a missing right said plainly.
bool Record(const QString &uri, const QString &sql, const QList<QByteArray> &values, TApprovalRow *recorded,
            QString *error, bool *none) {
    TProductionLineDatabase database(uri);
    QList<QStringList> rows;
    QByteArray state;
    *none = false;
    if (!database.Query(sql, values, &rows, error, &state)) {
        if (state == kNoRight)
            *error += QStringLiteral(": this database user may not approve images; a supervisor's may "
                                     "(docs/line-database.md)");
        return false;
    }
    *none = rows.isEmpty();
    // An empty result is a statement that ran and added nothing: it returns false with no reason
    // from here, and `none` lets the caller tell it from a failed query.
    if (!*none)
        *recorded = RowOf(rows.first());
    return !*none;
}

// Empty when the file is missing or cannot be opened. Trimming takes off the newline that Remember
// writes, so the result compares directly with a hash.
QString Remembered(const QString &uri) {
    QFile file(ApprovalMemoryPath(uri));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}

// Whole or not at all: a crash leaves the old memory or the new one.
void Remember(const QString &uri, const QString &sha256) {
    const QString path = ApprovalMemoryPath(uri);
    // An unchanged hash is not written again, so a watch that finds the same image approved at
    // every look leaves the disk alone.
    if (Remembered(uri) == sha256 || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(sha256.toLatin1() + '\n');
        // QSaveFile writes to a temporary file and puts it in place of the old one only here;
        // without the commit the old memory would stay.
        file.commit();
    }
}

}  // namespace

bool ApproveImage(const QString &uri, const QString &image, qint64 size, const QString &sha256, const QString &note,
                  TApprovalRow *recorded, QString *error) {
    bool none = false;
    // The table and column names are put in by arg(), while the values travel apart as $1 to $4,
    // so a quote in a note cannot end the statement. RETURNING brings back made_by and made_at,
    // which the INSERT does not set.
    return Record(uri,
                  QStringLiteral("INSERT INTO %1 (action, sha256, image, size, note) VALUES ('approve', $1, $2, "
                                 "$3::bigint, $4) RETURNING %2")
                      .arg(QLatin1String(kApprovalTable), QLatin1String(kRowColumns)),
                  {sha256.toUtf8(), image.toUtf8(), QByteArray::number(size), note.toUtf8()}, recorded, error, &none);
}

bool RevokeImage(const QString &uri, const QString &sha256, const QString &note, TApprovalRow *recorded,
                 QString *error) {
    // The revoking row names the image and size of the approval it withdraws,
    // and is added only while that approval is the latest word.
    bool none = false;
    // The WHERE clause makes the check and the insert one statement. If row 4 approves the hash
    // and row 9 revokes it, max(id) is 9, its action is not 'approve', nothing is inserted and
    // `none` comes back true.
    if (Record(uri,
               QStringLiteral("INSERT INTO %1 (action, sha256, image, size, note) SELECT 'revoke', sha256, image, "
                              "size, $2 FROM %1 WHERE id = (SELECT max(id) FROM %1 WHERE sha256 = $1) AND action = "
                              "'approve' RETURNING %2")
                   .arg(QLatin1String(kApprovalTable), QLatin1String(kRowColumns)),
               {sha256.toUtf8(), note.toUtf8()}, recorded, error, &none))
        return true;
    // Only the empty result gets this text; after a failed query the reason already in `error`
    // stands.
    if (none)
        *error = QStringLiteral("database %1: the image with SHA-256 %2 is not approved; nothing to revoke")
                     .arg(UriWithoutPassword(uri), sha256);
    return false;
}

bool ApprovalHistory(TProductionLineDatabase &database, QList<TApprovalRow> *history, QString *error) {
    // The instant as ISO 8601 in UTC: the server's own text depends on the session's settings.
    QList<QStringList> rows;
    if (!database.Query(QStringLiteral("SELECT %1, to_char(made_at AT TIME ZONE 'UTC', "
                                       "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM %2 ORDER BY id")
                            .arg(QLatin1String(kRowColumns), QLatin1String(kApprovalTable)),
                        {}, &rows, error))
        return false;
    // Cleared only once the query has succeeded, so a failure leaves the caller's list as it was.
    history->clear();
    for (const QStringList &values : rows) {
        *history << RowOf(values);
        // The seventh and last of kRowColumns has index 6, so the UTC text selected after them is
        // at 7.
        history->last().when = ReadJournalTime(QStringView(values.value(7)));
    }
    return true;
}

TApprovalCheck CheckApproval(TProductionLineDatabase &database, const QString &uri, const QString &sha256) {
    TApprovalCheck check;
    QList<QStringList> rows, users;
    QByteArray state;
    // The highest id is the latest word: an approval, a revocation and a new approval of one hash
    // count as approved.
    if (!database.Query(QStringLiteral("SELECT %1 FROM %2 WHERE sha256 = $1 ORDER BY id DESC LIMIT 1")
                            .arg(QLatin1String(kRowColumns), QLatin1String(kApprovalTable)),
                        {sha256.toUtf8()}, &rows, &check.problem, &state)) {
        // Only a database that is away leaves the station to its memory: one
        // that answered no stays no until someone mends the grant or the password.
        if (!DatabaseIsAway(state)) {
            check.verdict = TApprovalCheck::Refused;
            return check;
        }
        // The memory holds a single hash, so while the database is away an image approved earlier
        // but since replaced there is Unreachable, not Remembered.
        check.remembered = Remembered(uri);
        check.verdict = check.remembered == sha256 ? TApprovalCheck::Remembered : TApprovalCheck::Unreachable;
        return check;
    }
    if (!rows.isEmpty())
        check.latest = RowOf(rows.first());
    // Any action other than "approve" counts as revoked, so an unknown word in the table does not
    // let an image run.
    check.verdict = rows.isEmpty()                               ? TApprovalCheck::NotApproved
                    : check.latest.action == QLatin1String("approve") ? TApprovalCheck::Approved
                                                                  : TApprovalCheck::Revoked;
    if (check.verdict == TApprovalCheck::Approved) {
        Remember(uri, sha256);
        return check;
    }
    // Withdrawn or never approved: not even without the database.
    if (Remembered(uri) == sha256)
        QFile::remove(ApprovalMemoryPath(uri));
    // The names only help the refusal text: if this query fails, the verdict stands and mayApprove
    // stays empty.
    QString ignored;
    if (database.Query(QString::fromLatin1(kMayApprove).arg(QLatin1String(kApprovalTable)), {}, &users, &ignored))
        for (const QStringList &user : users)
            check.mayApprove << user.value(0);
    return check;
}

// Empty for the two verdicts that let the image run. Refused and Unreachable return their own
// text, since an approval would not help there; the other two share the ending that tells how to
// approve.
QString RefusalMessage(const TApprovalCheck &check, const QString &image, const QString &sha256, const QString &uri) {
    const QString shown = UriWithoutPassword(uri);
    QString why;
    switch (check.verdict) {
    case TApprovalCheck::Approved:
    case TApprovalCheck::Remembered:
        return {};
    case TApprovalCheck::NotApproved:
        why = QStringLiteral("is not approved for this line");
        break;
    case TApprovalCheck::Revoked:
        why = QStringLiteral("was revoked by %1 at %2").arg(check.latest.madeBy, check.latest.madeAt);
        break;
    case TApprovalCheck::Refused:
        return QStringLiteral("the image %1 (SHA-256 %2) does not run: the database refused this station the answer "
                              "(%3)")
            .arg(image, sha256, check.problem);
    case TApprovalCheck::Unreachable:
        return QStringLiteral("the image %1 (SHA-256 %2) does not run: the database cannot be asked (%3), and this "
                              "station runs only the image it last saw approved (%4)")
            .arg(image, sha256, check.problem,
                 check.remembered.isEmpty() ? QStringLiteral("none") : QStringLiteral("SHA-256 ") + check.remembered);
    }
    // One arg() call with all the values replaces the markers in a single pass, so an image name
    // that itself contains "%4" is shown as it is.
    return QStringLiteral("the image %1 (SHA-256 %2) %3 (database %4); a database user who may approve (%5) "
                          "approves it with: simple-upload --approve FOLDER --journal URI")
        .arg(image, sha256, why, shown,
             check.mayApprove.isEmpty() ? QStringLiteral("none yet, see docs/line-database.md")
                                        : check.mayApprove.join(QStringLiteral(", ")));
}

// Meant for the Remembered verdict: CheckApproval fills `remembered` only when the database is
// away, and `problem` then holds the reason.
QString OfflineMessage(const TApprovalCheck &check, const QString &uri) {
    return QStringLiteral("database %1 cannot be asked (%2): running the image this station last saw approved, "
                          "SHA-256 %3, and no other")
        .arg(UriWithoutPassword(uri), check.problem, check.remembered);
}

// The memory lies beside the database's spool and takes its name from it, so each spool has its
// own: spool-ab.jsonl gives approved-ab.txt.
QString ApprovalMemoryPath(const QString &uri) {
    const QFileInfo spool(TRunSpool::PathForDatabase(uri));
    QString name = spool.fileName();
    name.replace(QLatin1String("spool-"), QLatin1String("approved-")).replace(QLatin1String(".jsonl"), QLatin1String(".txt"));
    return spool.dir().filePath(name);
}

// ------------------------------------------------------------------ the watch

TApprovalWatch::TApprovalWatch(QString uri, TAnswer answer, int everyMs)
    : uri_(std::move(uri)), answer_(std::move(answer)), everyMs_(everyMs), thread_([this] { Loop(); }) {}

// The join waits for a query or callback under way, so the callback must not destroy the watch,
// nor wait for a lock held by the thread that does.
TApprovalWatch::~TApprovalWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so it cannot fall between Loop's test of the condition and its
        // sleep, where the wake-up would be lost for a whole interval.
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// Giving the same hash again does not hasten a look. An empty hash pauses the checks until another
// is given.
void TApprovalWatch::Look(const QString &sha256) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sha256 == sha256_)
            return;
        sha256_ = sha256;
        kicked_ = true;
    }
    wake_.notify_one();
}

void TApprovalWatch::Loop() {
    TProductionLineDatabase database(uri_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The result is not needed: a timeout is the regular look, a kick an early one, and both
        // go on to the check.
        wake_.wait_for(lock, std::chrono::milliseconds(everyMs_), [this] { return kicked_ || stop_; });
        if (stop_)
            return;
        // Cleared before the query: a Look that arrives during it sets the flag again, and the
        // next wait returns at once.
        kicked_ = false;
        // A copy, since Look may change the field while the lock is released; the callback gets
        // the hash that its answer belongs to.
        const QString sha256 = sha256_;
        if (sha256.isEmpty())
            continue;
        // Released for the query and the callback, so Look does not wait for a slow database and
        // the callback may itself call Look.
        lock.unlock();
        const TApprovalCheck check = CheckApproval(database, uri_, sha256);
        answer_(sha256, check);
        lock.lock();
    }
}

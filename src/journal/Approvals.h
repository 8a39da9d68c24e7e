// Which image the production line may flash. A supervisor approves an image, or
// withdraws an approval, by adding a row to the production line's database; rows are
// never changed, so the table is the history, and the latest row for a
// SHA-256 decides. A station asks before its runs and remembers, beside its
// spool, the image it last saw approved: while the database cannot be
// reached it runs that image and no other. A database that answers but
// refuses the station (its password, its rights) allows nothing.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TProductionLineDatabase;

// One row of the approvals table as the server recorded it.
struct TApprovalRow {
    QString action;  // "approve" or "revoke"
    QString sha256, image, note;
    qint64 size = 0;
    QString madeBy;  // the database user that added it
    QString madeAt;  // when, as the server writes it
    QDateTime when;  // the same instant, to hold a run's end against (ApprovalHistory's rows only)
};

// --approve: records the image as approved. False with a one-line reason
// (a user without the right is told so).
bool ApproveImage(const QString &uri, const QString &image, qint64 size, const QString &sha256, const QString &note,
                  TApprovalRow *recorded, QString *error);
// --revoke: withdraws the approval in force for `sha256`; false when there is none.
bool RevokeImage(const QString &uri, const QString &sha256, const QString &note, TApprovalRow *recorded,
                 QString *error);

// Every row of the table, oldest first: each image's approvals and
// revocations as they came, for a report (the word in force on each image
// then and now). False with the reason.
bool ApprovalHistory(TProductionLineDatabase &database, QList<TApprovalRow> *rows, QString *error);

struct TApprovalCheck {
    enum TVerdict {
        Approved,     // the latest row approves it
        NotApproved,  // no row for it
        Revoked,      // the latest row withdraws it
        Remembered,   // the database cannot be asked; it is the image this station last saw approved
        Unreachable,  // the database cannot be asked, and it is not
        Refused,      // the database refuses this station the answer (its password, its rights)
    };
    TVerdict verdict = Unreachable;
    TApprovalRow latest;     // the latest row for the image, when there is one
    QStringList mayApprove;  // the database users that may approve
    QString problem;         // why the database could not be asked, or refused the answer
    QString remembered;      // the SHA-256 this station last saw approved, when asked of the memory
    bool Allows() const { return verdict == Approved || verdict == Remembered; }
};

// Asks the database about `sha256` and keeps this station's memory of the
// image last seen approved; without the database (not reached, gone, silent:
// DatabaseIsAway), asks the memory. A refusal leaves the memory as it was.
TApprovalCheck CheckApproval(TProductionLineDatabase &database, const QString &uri, const QString &sha256);

// Why a run of `image` does not start, in one message line that names its SHA-256
// and who may approve it.
QString RefusalMessage(const TApprovalCheck &check, const QString &image, const QString &sha256, const QString &uri);
// What a run on the remembered image says while the database is away.
QString OfflineMessage(const TApprovalCheck &check, const QString &uri);

// The file beside the spool that holds the SHA-256 last seen approved.
QString ApprovalMemoryPath(const QString &uri);

// Asks about one image on a thread of its own, at once when the image
// changes and again every `everyMs`, so a view never waits on the network
// and learns of an approval or a revocation within that time.
class TApprovalWatch {
public:
    // Called on the watch's thread with the image asked about and the answer.
    using TAnswer = std::function<void(const QString &sha256, const TApprovalCheck &check)>;
    TApprovalWatch(QString uri, TAnswer answer, int everyMs = 5000);
    ~TApprovalWatch();
    TApprovalWatch(const TApprovalWatch &) = delete;
    TApprovalWatch &operator=(const TApprovalWatch &) = delete;
    // The image to ask about from now on; empty asks about none.
    void Look(const QString &sha256);

private:
    void Loop();

    const QString uri_;
    const TAnswer answer_;
    const int everyMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    QString sha256_;
    bool kicked_ = false, stop_ = false;
    std::thread thread_;  // last: it starts once the rest is there
};

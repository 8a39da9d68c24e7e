// The production line's database: one PostgreSQL table every station's
// finished runs go into, and the board numbers every station takes from it. The tables are
// made the first time a station finds them absent, and carry their version.
// Every value reaches the server bound apart from the statement.
#pragma once

#include "NumberStore.h"
#include "RunColumns.h"
#include "RunRecord.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The version of the tables this program reads and writes.
constexpr int kDatabaseSchemaVersion = 2;
// How long a station tries to reach the database before it gives up for now.
constexpr int kConnectSeconds = 5;
// How long one call (a number taken, a row sent, connecting included) may
// take before the station gives up for now; the server gives up a statement
// or a wait for a lock after as long.
constexpr int kCallSeconds = 5;
// The largest number the database hands out (its sequences are bigint).
constexpr quint64 kLargestDatabaseNumber = 9223372036854775807ull;

// Whether --journal, --report or --serial-store names a database
// (postgresql:// or postgres://) rather than a file. Asked where a record or a
// number source is opened (OpenRunRecord, OpenNumberSource) and nowhere else.
bool IsDatabaseUri(const QString &text);
// Checks the URI as libpq reads it; false with a reason.
bool CheckDatabaseUri(const QString &uri, QString *error);
// The URI without its password: what is shown, logged and handed to the runs.
QString UriWithoutPassword(const QString &uri);
// The password the URI holds, or empty.
QString PasswordInUri(const QString &uri);
// Which database, as libpq reads the URI: host, port, database and user.
// Two spellings of one database give one key.
QString DatabaseKey(const QString &uri);

// The run table's name; its columns are the run's (RunColumns.h): the table
// is made from them, rows are sent by them and spooled by them.
extern const char kRunTable[];
// Which images the production line may flash: rows only ever added, the latest for a
// SHA-256 decides (Approvals.h).
extern const char kApprovalTable[];
// The statements that make the tables of kDatabaseSchemaVersion, for the docs' test.
QStringList SchemaStatements();

// Whether a call that failed with SQLSTATE `state` (Query's) met a database
// that is away for now: not reached, gone mid-call, no answer in time, or
// full. Otherwise the server answered, and its answer (a password it does not
// take, a right the user lacks) holds until someone changes it. A server that
// never answered gives the standard's own states for it: 08001 when it could
// not be reached, 08006 when it went away or fell silent mid-call, 57014 when
// the caller's stop ended the wait.
bool DatabaseIsAway(const QByteArray &state);

// What else ends a wait on the database: a run's cancel (`stop`, asked every
// few milliseconds while a call waits, true gives up) and its time limit.
struct TDatabaseLimits {
    std::function<bool()> stop;
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    // How long one call may take, connecting included; a station keeps the
    // default, a caller that must not give up (an owner making the tables)
    // may wait longer.
    int callSeconds = kCallSeconds;
};

class TProductionLineDatabase {
public:
    explicit TProductionLineDatabase(QString uri);
    ~TProductionLineDatabase();
    TProductionLineDatabase(const TProductionLineDatabase &) = delete;
    TProductionLineDatabase &operator=(const TProductionLineDatabase &) = delete;

    // Connects, unless connected, and makes the tables when they are absent.
    // False with a reason that names the database but never its password,
    // and its SQLSTATE (DatabaseIsAway).
    bool Open(QString *error, QByteArray *state = nullptr);
    bool IsOpen() const;
    // Every call from here on is bounded by these. A call given up says so
    // in its error and leaves nothing half done: a row stays to be sent
    // again, a number is not taken.
    void SetLimits(const TDatabaseLimits &limits);
    // One run's row, its values by column name. A row whose run_id is in
    // already is passed over, so a row sent twice is in once. `rejected` says
    // the database refused this very row for a value it cannot hold (it
    // would be sent again in vain).
    bool Insert(const QJsonObject &row, QString *error, bool *rejected = nullptr);
    // The next number of first..last from the range's sequence, made with the
    // range. A range that overlaps another range already in the database is
    // refused: its numbers would be handed out twice.
    TTakeResult TakeNumber(quint64 first, quint64 last, quint64 *number, QString *error);
    // The rows `station` sent of runs that finished in the day before
    // `before`, oldest first: what a restarted view counts again.
    bool ReadRuns(const QString &station, const QDateTime &before, QList<QJsonObject> *rows, QString *error);
    // One statement of the caller's on the open tables, its values bound; the
    // rows' values as text. False with the server's reason in one message line
    // (naming the database) and its SQLSTATE, connecting included
    // (DatabaseIsAway).
    bool Query(const QString &sql, const QList<QByteArray> &values, QList<QStringList> *rows, QString *error,
               QByteArray *state = nullptr);
    // Every station's rows of runs that finished from `from` to before `to`
    // (either invalid: no bound), oldest first: what a shift report reads.
    bool ReadPeriod(const QDateTime &from, const QDateTime &to, QList<QJsonObject> *rows, QString *error);
    // The same one row at a time, its values in TableColumns()'s order, as
    // they are taken from the answer: `total` first, with how many.
    bool ReadPeriod(const QDateTime &from, const QDateTime &to, const std::function<void(qint64 total)> &total,
                    const std::function<void(const QStringList &values)> &row, QString *error);

private:
    bool QueryOnce(const QString &sql, const QList<QByteArray> &values, QList<QStringList> *rows, QString *error,
                   QByteArray *state);
    bool InsertOnce(const QJsonObject &row, QString *error, bool *rejected);
    struct TCallLimit {
        std::function<bool()> stop;
        QDeadlineTimer until;
        QElapsedTimer started;
        double Seconds() const;
    };
    class TCallScope;
    // The rows `where` picks, oldest first, with `values` bound ($1...) and NULL where `nulls` says.
    bool SelectRuns(const QString &where, const QList<QByteArray> &values, QList<QJsonObject> *rows, QString *error,
                    const QList<bool> &nulls = {});
    bool SelectRuns(const QString &where, const QList<QByteArray> &values, const std::function<void(qint64)> &total,
                    const std::function<void(const QStringList &)> &row, QString *error, const QList<bool> &nulls);
    struct TConnection;
    QString uri_;
    TDatabaseLimits limits_;
    const TCallLimit *call_ = nullptr;  // the call going on
    std::unique_ptr<TConnection> conn_;
};

// TakeNumber for `uri` with a connection of its own.
TTakeResult TakeDatabaseNumber(const QString &uri, quint64 first, quint64 last, quint64 *number, QString *error,
                               const TDatabaseLimits &limits = {});

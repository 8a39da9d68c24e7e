#include "ProductionLineDatabase.h"

#include "RawNames.h"
#include "WholeNumber.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>

const char kRunTable[] = "simple_upload_runs";
const char kApprovalTable[] = "simple_upload_approvals";

namespace {

const char kSchemaTable[] = "simple_upload_schema";
const char kRangeTable[] = "simple_upload_ranges";
// Stations that find the tables absent at the same moment make them one after
// the other; so do stations that make a range's sequence.
const char kSchemaLock[] = "SELECT pg_advisory_xact_lock(hashtext('simple-upload tables'))";
const char kRangeLock[] = "SELECT pg_advisory_xact_lock(hashtext('simple-upload ranges'))";
// SQLSTATE of a sequence that has handed out its last number.
const char kSequenceUsedUp[] = "2200H";
// The states a call gives for a server that never answered (DatabaseIsAway).
const char kNotReached[] = "08001";
const char kWentAway[] = "08006";
const char kStopped[] = "57014";

QString FirstMessageLine(const char *message) {
    return QString::fromUtf8(message).trimmed().section(QLatin1Char('\n'), 0, 0);
}

PQconninfoOption *Parse(const QString &uri, QString *error) {
    char *why = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.toUtf8().constData(), &why);
    if (!options && error)
        *error = why ? FirstMessageLine(why) : QStringLiteral("out of memory");
    PQfreemem(why);
    return options;
}

QString Option(const PQconninfoOption *options, const char *keyword) {
    for (const PQconninfoOption *o = options; o && o->keyword; ++o)
        if (qstrcmp(o->keyword, keyword) == 0 && o->val)
            return QString::fromUtf8(o->val);
    return {};
}

// The SQLSTATE in a message of the server's as libpq words it verbosely
// ("FATAL:  28P01: password authentication failed ..."), taken out of the
// text, which then reads as it does in the default form; empty when it has none.
QByteArray TakeState(QString *message) {
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    const QRegularExpressionMatch found = code.match(*message);
    if (!found.hasMatch())
        return {};
    message->remove(found.capturedStart(1), found.capturedLength(1) + 2);
    return found.captured(1).toLatin1();
}

// libpq's own notices ("relation already exists, skipping") are no operator's business.
void Quiet(void *, const char *) {}

}  // namespace

bool DatabaseIsAway(const QByteArray &state) {
    // Connection exceptions; no room for one more connection, or out of
    // memory or disk there; a server shutting down, crashed or starting up;
    // a statement cancelled (the server's time limit, or this station's
    // cancel) or a lock not had in time: the database may well answer later.
    // Anything else is its answer: a password or a right it does not grant,
    // a database that is not there, tables of another version.
    return state.startsWith("08") || state.startsWith("53") || state == "57P01" || state == "57P02" ||
           state == "57P03" || state == "57014" || state == "55P03";
}

bool IsDatabaseUri(const QString &text) {
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

bool CheckDatabaseUri(const QString &uri, QString *error) {
    PQconninfoOption *options = Parse(uri, error);
    PQconninfoFree(options);
    return options != nullptr;
}

QString UriWithoutPassword(const QString &uri) {
    // scheme://[user[:password]@]hosts[/database][?parameters]: taken apart by
    // hand, as libpq's list of hosts is no URL that QUrl would read.
    const qsizetype authority = uri.indexOf(QStringLiteral("://")) + 3;
    qsizetype end = uri.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?')}) {
        const qsizetype at = uri.indexOf(stop, authority);
        if (at >= 0)
            end = std::min(end, at);
    }
    QString shown = uri;
    const qsizetype at = uri.lastIndexOf(QLatin1Char('@'), end - 1);
    if (authority >= 3 && at >= authority) {
        const qsizetype colon = uri.indexOf(QLatin1Char(':'), authority);
        if (colon >= 0 && colon < at)
            shown = uri.left(colon) + uri.mid(at);
    }
    const qsizetype query = shown.indexOf(QLatin1Char('?'));
    if (query < 0)
        return shown;
    QStringList kept;
    for (const QString &pair : shown.mid(query + 1).split(QLatin1Char('&')))
        if (!pair.startsWith(QLatin1String("password=")))
            kept << pair;
    return shown.left(query) + (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join(QLatin1Char('&')));
}

QString PasswordInUri(const QString &uri) {
    PQconninfoOption *options = Parse(uri, nullptr);
    const QString password = Option(options, "password");
    PQconninfoFree(options);
    return password;
}

QString DatabaseKey(const QString &uri) {
    PQconninfoOption *options = Parse(uri, nullptr);
    if (!options)
        return UriWithoutPassword(uri);
    QStringList parts;
    for (const char *keyword : {"host", "hostaddr", "port", "dbname", "user"})
        parts << QString::fromLatin1(keyword) + QLatin1Char('=') + Option(options, keyword);
    PQconninfoFree(options);
    return parts.join(QLatin1Char(' '));
}

QStringList SchemaStatements() {
    QStringList columns{QStringLiteral("id bigserial PRIMARY KEY")};
    for (const TRunColumn *c : TableColumns())
        columns << QStringLiteral("%1 %2%3").arg(QLatin1String(c->tableName), QLatin1String(c->sqlType),
                                                 QLatin1String(c->constraints));
    columns << QStringLiteral("recorded_at timestamptz NOT NULL DEFAULT now()");
    return {
        QStringLiteral("CREATE TABLE %1 (version integer NOT NULL)").arg(QLatin1String(kSchemaTable)),
        QStringLiteral("CREATE TABLE %1 (\n  %2\n)").arg(QLatin1String(kRunTable), columns.join(QStringLiteral(",\n  "))),
        QStringLiteral("CREATE TABLE %1 (\n  first_number bigint NOT NULL,\n  last_number bigint NOT NULL,\n"
                       "  sequence_name text NOT NULL,\n  PRIMARY KEY (first_number, last_number)\n)")
            .arg(QLatin1String(kRangeTable)),
        // Who and when are the server's own: a supervisor's role is granted
        // the other columns only.
        QStringLiteral("CREATE TABLE %1 (\n  id bigserial PRIMARY KEY,\n"
                       "  action text NOT NULL CHECK (action IN ('approve', 'revoke')),\n"
                       "  sha256 text NOT NULL CHECK (sha256 ~ '^[0-9a-f]{64}$'),\n  image text NOT NULL,\n"
                       "  size bigint NOT NULL,\n  note text NOT NULL,\n"
                       "  made_by text NOT NULL DEFAULT current_user,\n  made_at timestamptz NOT NULL DEFAULT now()\n)")
            .arg(QLatin1String(kApprovalTable)),
        QStringLiteral("INSERT INTO %1 (version) VALUES (%2)").arg(QLatin1String(kSchemaTable)).arg(kDatabaseSchemaVersion),
    };
}

// ------------------------------------------------------------------ the connection

namespace {

// How often a wait for the server looks whether the run was cancelled.
constexpr int kLookMs = 20;

// A statement that waits on the server (a lock held elsewhere) is cancelled
// there too, by the cancel request libpq sends on a connection of its own.
// It is sent from a thread of its own, as a server that took the connection
// and then went quiet could hold the sender; the run does not wait for it.
void CancelOnServer(PGconn *pg) {
    if (PQstatus(pg) != CONNECTION_OK || PQtransactionStatus(pg) != PQTRANS_ACTIVE)
        return;
    PGcancel *cancel = PQgetCancel(pg);
    if (!cancel)
        return;
    std::thread([cancel] {
        char why[256];
        PQcancel(cancel, why, sizeof why);
        PQfreeCancel(cancel);
    }).detach();
}

}  // namespace

// Every wait on the server is bounded by the call's time and the caller's
// stop; one given up leaves the connection closed, to be opened anew.
struct TProductionLineDatabase::TConnection {
    PGconn *pg = nullptr;
    const TCallLimit *limit = nullptr;
    QString gaveUp;  // why the last wait was given up, or empty
    QByteArray gaveUpState;
    QByteArray state;  // the SQLSTATE of the last statement that failed (DatabaseIsAway)
    ~TConnection() { PQfinish(pg); }

    // One statement; values bound, never pasted in. Null for a NULL value.
    struct TResult {
        PGresult *r = nullptr;
        ~TResult() { PQclear(r); }
        bool Ok() const {
            const ExecStatusType s = PQresultStatus(r);
            return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
        }
        int Rows() const { return PQntuples(r); }
        QString Value(int row, int column) const { return QString::fromUtf8(PQgetvalue(r, row, column)); }
        bool IsNull(int row, int column) const { return PQgetisnull(r, row, column); }
        QString Message() const {
            const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            return m ? QString::fromUtf8(m) : QString();
        }
        QByteArray State() const {
            const char *s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            return s ? QByteArray(s) : QByteArray();
        }
    };
    // `stoppable` false: only the time limit ends the wait, not the caller's
    // stop (a number being taken is seen through rather than lost half-way).
    std::unique_ptr<TResult> Run(const QString &sql, const QList<QByteArray> &values = {},
                                 const QList<bool> &nulls = {}, bool stoppable = true) {
        auto result = Send(sql, values, nulls, stoppable);
        if (!result->Ok()) {
            state = result->State();
            if (state.isEmpty())
                state = !gaveUpState.isEmpty() ? gaveUpState : Lost() ? QByteArray(kWentAway) : QByteArray();
        }
        return result;
    }
    std::unique_ptr<TResult> Send(const QString &sql, const QList<QByteArray> &values, const QList<bool> &nulls,
                                  bool stoppable) {
        auto result = std::make_unique<TResult>();
        if (!pg)
            return result;
        std::vector<const char *> params;
        for (qsizetype i = 0; i < values.size(); ++i)
            params.push_back(nulls.value(i) ? nullptr : values[i].constData());
        if (!PQsendQueryParams(pg, sql.toUtf8().constData(), int(params.size()), nullptr, params.data(), nullptr,
                               nullptr, 0))
            return result;
        // A statement longer than the socket takes at once goes out as the
        // server reads; what it answers meanwhile is taken in, so neither waits
        // on the other.
        int flushed;
        while ((flushed = PQflush(pg)) == 1)
            if (!Wait(POLLIN | POLLOUT, stoppable) || !PQconsumeInput(pg))
                return result;
        if (flushed < 0)
            return result;
        for (;;) {
            if (!PQconsumeInput(pg))
                return result;
            if (!PQisBusy(pg))
                break;
            if (!Wait(POLLIN, stoppable))
                return result;
        }
        // One statement, one result; any after it is read and let go.
        while (PGresult *r = PQgetResult(pg)) {
            if (result->r)
                PQclear(r);
            else
                result->r = r;
        }
        return result;
    }
    // Until the server's socket is ready for `events`: false, the connection
    // given up and closed, once the call's time is over or the caller stops.
    bool Wait(short events, bool stoppable = true) {
        for (;;) {
            const qint64 left = limit->until.remainingTime();
            if (left == 0)
                return GiveUp(QStringLiteral("no answer within %1 s").arg(limit->Seconds(), 0, 'f', 1), kWentAway);
            if (stoppable && limit->stop && limit->stop())
                return GiveUp(QStringLiteral("given up: the run was cancelled"), kStopped);
            pollfd look{PQsocket(pg), events, 0};
            const int ready = ::poll(&look, 1, left < 0 ? kLookMs : int(std::min<qint64>(left, kLookMs)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return GiveUp(QString::fromLocal8Bit(std::strerror(errno)), kWentAway);
        }
    }
    bool GiveUp(const QString &why, const char *sqlState) {
        gaveUp = why;
        gaveUpState = sqlState;
        CancelOnServer(pg);
        PQfinish(pg);
        pg = nullptr;
        return false;
    }
    QString Error() const { return gaveUp.isEmpty() ? FirstMessageLine(PQerrorMessage(pg)) : gaveUp; }
    bool Lost() const { return !pg || PQstatus(pg) != CONNECTION_OK; }
};

TProductionLineDatabase::TProductionLineDatabase(QString uri) : uri_(std::move(uri)) {}
TProductionLineDatabase::~TProductionLineDatabase() = default;

bool TProductionLineDatabase::IsOpen() const { return conn_ && !conn_->Lost(); }

void TProductionLineDatabase::SetLimits(const TDatabaseLimits &limits) { limits_ = limits; }

double TProductionLineDatabase::TCallLimit::Seconds() const { return started.elapsed() / 1000.0; }

// One call's time, from its start: nested calls (an Open within an Insert)
// share the outer one's.
class TProductionLineDatabase::TCallScope {
public:
    explicit TCallScope(TProductionLineDatabase &db) : db_(db), outer_(db.call_ == nullptr) {
        if (outer_) {
            limit_.stop = db.limits_.stop;
            limit_.until = std::min(QDeadlineTimer(qint64(db.limits_.callSeconds) * 1000), db.limits_.deadline);
            limit_.started.start();
            db.call_ = &limit_;
        }
        if (db.conn_)
            db.conn_->limit = db.call_;
    }
    ~TCallScope() {
        if (!outer_)
            return;
        db_.call_ = nullptr;
        if (db_.conn_)
            db_.conn_->limit = nullptr;
    }
    TCallScope(const TCallScope &) = delete;
    TCallScope &operator=(const TCallScope &) = delete;

private:
    TProductionLineDatabase &db_;
    const bool outer_;
    TCallLimit limit_;
};

bool TProductionLineDatabase::Open(QString *error, QByteArray *state) {
    if (IsOpen())
        return true;
    conn_.reset();
    const TCallScope scope(*this);
    const TCallLimit *limit = call_;
    const QString where = QStringLiteral("database %1").arg(UriWithoutPassword(uri_));
    // The URI's own settings win over these: they come before it. The server
    // gives up a statement, or a wait for a lock, by itself as well, so that
    // one this station gave up does not go on there.
    const QByteArray uri = uri_.toUtf8();
    const QByteArray serverLimits = QStringLiteral("-c statement_timeout=%1 -c lock_timeout=%1")
                                        .arg(qint64(limits_.callSeconds) * 1000)
                                        .toLatin1();
    const char *keywords[] = {"options", "fallback_application_name", "dbname", nullptr};
    const char *values[] = {serverLimits.constData(), "simple-upload", uri.constData(), nullptr};
    auto conn = std::make_unique<TConnection>();
    conn->limit = limit;
    // Connected step by step, so that the wait is the call's: a server that
    // takes the connection and never answers holds nobody.
    conn->pg = PQconnectStartParams(keywords, values, 1);
    // A server that refuses the connection says why with a SQLSTATE, which
    // libpq hands on only in the verbose form of its message.
    if (conn->pg)
        PQsetErrorVerbosity(conn->pg, PQERRORS_VERBOSE);
    QDeadlineTimer connectLimit(qint64(std::max(kConnectSeconds, limits_.callSeconds)) * 1000);
    TCallLimit connecting = *limit;
    connecting.until = std::min(limit->until, connectLimit);
    conn->limit = &connecting;
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (conn->pg && PQstatus(conn->pg) != CONNECTION_BAD && step != PGRES_POLLING_OK &&
           step != PGRES_POLLING_FAILED) {
        if (!conn->Wait(step == PGRES_POLLING_READING ? POLLIN : POLLOUT))
            break;
        step = PQconnectPoll(conn->pg);
    }
    conn->limit = limit;
    if (!conn->pg || PQstatus(conn->pg) != CONNECTION_OK) {
        QString why = conn->pg || !conn->gaveUp.isEmpty() ? conn->Error() : QStringLiteral("out of memory");
        QByteArray said = conn->gaveUpState;
        if (said.isEmpty())
            said = TakeState(&why);
        *error = where + QStringLiteral(": cannot connect: ") + why;
        if (state)
            *state = said.isEmpty() ? QByteArray(kNotReached) : said;
        return false;
    }
    PQsetErrorVerbosity(conn->pg, PQERRORS_DEFAULT);
    PQsetNoticeProcessor(conn->pg, Quiet, nullptr);

    const auto fail = [&](const QString &what) {
        *error = where + QStringLiteral(": ") + what;
        if (state)
            *state = conn->state;
        return false;
    };
    if (!conn->Run(QStringLiteral("BEGIN"))->Ok() || !conn->Run(QLatin1String(kSchemaLock))->Ok())
        return fail(conn->Error());
    // Looked for rather than made "if not exists": a station whose user may
    // only insert and select must not need the right to create.
    const auto found = conn->Run(QStringLiteral("SELECT to_regclass($1) IS NOT NULL"), {QByteArray(kSchemaTable)});
    if (!found->Ok() || found->Rows() != 1)
        return fail(conn->Error());
    if (found->Value(0, 0) != QLatin1String("t")) {
        for (const QString &statement : SchemaStatements())
            if (!conn->Run(statement)->Ok())
                return fail(QStringLiteral("cannot make its tables: ") + conn->Error());
    } else {
        const auto version = conn->Run(QStringLiteral("SELECT max(version) FROM %1").arg(QLatin1String(kSchemaTable)));
        if (!version->Ok() || version->Rows() != 1)
            return fail(conn->Error());
        uint64_t found = 0;
        if (ReadWholeNumber(version->Value(0, 0).toStdString(), uint64_t(INT_MAX), &found) != TNumberRead::Ok ||
            found != uint64_t(kDatabaseSchemaVersion))
            return fail(QStringLiteral("its tables are of version %1; this program writes version %2")
                            .arg(version->IsNull(0, 0) ? QStringLiteral("(none)") : version->Value(0, 0))
                            .arg(kDatabaseSchemaVersion));
    }
    if (!conn->Run(QStringLiteral("COMMIT"))->Ok())
        return fail(conn->Error());
    conn_ = std::move(conn);
    return true;
}

bool TProductionLineDatabase::Insert(const QJsonObject &row, QString *error, bool *rejected) {
    const TCallScope scope(*this);
    // A connection the server dropped since (a restart) is found out by the
    // first statement: then once more on a new one.
    const bool wasOpen = IsOpen();
    if (InsertOnce(row, error, rejected))
        return true;
    return wasOpen && !IsOpen() && InsertOnce(row, error, rejected);
}

bool TProductionLineDatabase::InsertOnce(const QJsonObject &row, QString *error, bool *rejected) {
    if (rejected)
        *rejected = false;
    if (!Open(error))
        return false;
    QStringList names, places;
    QList<QByteArray> values;
    QList<bool> nulls;
    for (const TRunColumn *c : TableColumns()) {
        const QString value = row.value(QLatin1String(c->tableName)).toString();
        names << QLatin1String(c->tableName);
        places << QStringLiteral("$%1::%2").arg(values.size() + 1).arg(QLatin1String(c->sqlType));
        values << value.toUtf8();
        // Only the nullable columns take an empty value as none.
        nulls << (value.isEmpty() && c->TakesNull());
    }
    const auto result = conn_->Run(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (run_id) DO NOTHING")
                                       .arg(QLatin1String(kRunTable), names.join(QLatin1Char(',')),
                                            places.join(QLatin1Char(','))),
                                   values, nulls);
    if (result->Ok())
        return true;
    const bool lost = conn_->Lost();
    *error = QStringLiteral("database %1: %2").arg(UriWithoutPassword(uri_), conn_->Error());
    // Only a value the table cannot take (a data exception or an integrity
    // violation) is this row's own fault; anything else (no right to insert,
    // a server that is read-only for now) is the database's, and the row waits.
    const QByteArray state = result->State();
    if (rejected)
        *rejected = !lost && (state.startsWith("22") || state.startsWith("23"));
    if (lost)
        conn_.reset();
    return false;
}

TTakeResult TProductionLineDatabase::TakeNumber(quint64 first, quint64 last, quint64 *number, QString *error) {
    const TCallScope scope(*this);
    if (!Open(error))
        return TTakeResult::Failed;
    last = std::min(last, kLargestDatabaseNumber);
    if (first > last)
        return TTakeResult::Exhausted;
    const QString where = QStringLiteral("database %1: ").arg(UriWithoutPassword(uri_));
    const auto fail = [&](const QString &what) {
        *error = where + what;
        conn_->Run(QStringLiteral("ROLLBACK"));
        if (conn_->Lost())
            conn_.reset();
        return TTakeResult::Failed;
    };
    const QList<QByteArray> range{QByteArray::number(first), QByteArray::number(last)};
    if (!conn_->Run(QStringLiteral("BEGIN"))->Ok() || !conn_->Run(QLatin1String(kRangeLock))->Ok())
        return fail(conn_->Error());
    const auto found = conn_->Run(
        QStringLiteral("SELECT sequence_name FROM %1 WHERE first_number = $1::bigint AND last_number = $2::bigint")
            .arg(QLatin1String(kRangeTable)),
        range);
    if (!found->Ok())
        return fail(conn_->Error());
    QString sequence = found->Rows() ? found->Value(0, 0) : QString();
    if (sequence.isEmpty()) {
        const auto overlap = conn_->Run(QStringLiteral("SELECT first_number, last_number FROM %1 WHERE first_number <= "
                                                       "$2::bigint AND last_number >= $1::bigint LIMIT 1")
                                            .arg(QLatin1String(kRangeTable)),
                                        range);
        if (!overlap->Ok())
            return fail(conn_->Error());
        if (overlap->Rows())
            return fail(QStringLiteral("the numbers %1 to %2 overlap the range %3 to %4 already handed out from; "
                                       "a number would be given twice")
                            .arg(first)
                            .arg(last)
                            .arg(overlap->Value(0, 0), overlap->Value(0, 1)));
        // The name and the bounds are this program's numbers, not outside text:
        // a sequence's bounds cannot be bound values. Its floor lies one below
        // the first number, as a sequence's floor must lie below its ceiling
        // and a range may be one number; it starts at the first all the same.
        sequence = QStringLiteral("simple_upload_serial_%1_%2").arg(first).arg(last);
        if (!conn_->Run(QStringLiteral("CREATE SEQUENCE %1 AS bigint MINVALUE %2 MAXVALUE %3 START WITH %4 NO CYCLE")
                            .arg(sequence)
                            .arg(qint64(first) - 1)
                            .arg(last)
                            .arg(first))
                 ->Ok() ||
            !conn_->Run(QStringLiteral("INSERT INTO %1 (first_number, last_number, sequence_name) "
                                       "VALUES ($1::bigint, $2::bigint, $3)")
                            .arg(QLatin1String(kRangeTable)),
                        range + QList<QByteArray>{sequence.toUtf8()})
                 ->Ok())
            return fail(QStringLiteral("cannot make the range's sequence: ") + conn_->Error());
    }
    if (!conn_->Run(QStringLiteral("COMMIT"))->Ok())
        return fail(conn_->Error());
    // Outside any transaction: a number once given is never given again,
    // whatever becomes of the run that took it. A cancel does not cut it
    // short: a number the server gave and the run never heard of would be
    // lost unrecorded. The run stops right after instead, its row naming it.
    const auto next = conn_->Run(QStringLiteral("SELECT nextval($1::regclass)"), {sequence.toUtf8()}, {}, false);
    if (next->Ok() && next->Rows() == 1) {
        uint64_t taken = 0;
        if (ReadWholeNumber(next->Value(0, 0).toStdString(), last, &taken) == TNumberRead::Ok) {
            *number = taken;
            return TTakeResult::Taken;
        }
    }
    if (next->State() == kSequenceUsedUp)
        return TTakeResult::Exhausted;
    *error = where + conn_->Error();
    if (conn_->Lost())
        conn_.reset();
    return TTakeResult::Failed;
}

bool TProductionLineDatabase::ReadRuns(const QString &station, const QDateTime &before, QList<QJsonObject> *rows,
                                       QString *error) {
    return SelectRuns(QStringLiteral("station = $1 AND finished_at < $2::timestamptz "
                                     "AND finished_at > $2::timestamptz - interval '1 day'"),
                      {station.toUtf8(), before.toUTC().toString(Qt::ISODateWithMs).toUtf8()}, rows, error);
}

namespace {
// The period's bounds as the statement takes them, bound apart from it.
const char kPeriod[] = "($1::timestamptz IS NULL OR finished_at >= $1::timestamptz) "
                       "AND ($2::timestamptz IS NULL OR finished_at < $2::timestamptz)";
QByteArray Bound(const QDateTime &when) {
    return when.isValid() ? when.toUTC().toString(Qt::ISODateWithMs).toUtf8() : QByteArray();
}
}  // namespace

bool TProductionLineDatabase::ReadPeriod(const QDateTime &from, const QDateTime &to, QList<QJsonObject> *rows,
                                         QString *error) {
    return SelectRuns(QLatin1String(kPeriod), {Bound(from), Bound(to)}, rows, error, {!from.isValid(), !to.isValid()});
}

bool TProductionLineDatabase::ReadPeriod(const QDateTime &from, const QDateTime &to,
                                         const std::function<void(qint64 total)> &total,
                                         const std::function<void(const QStringList &values)> &row, QString *error) {
    return SelectRuns(QLatin1String(kPeriod), {Bound(from), Bound(to)}, total, row, error,
                      {!from.isValid(), !to.isValid()});
}

bool TProductionLineDatabase::SelectRuns(const QString &where, const QList<QByteArray> &values,
                                         QList<QJsonObject> *rows, QString *error, const QList<bool> &nulls) {
    rows->clear();
    return SelectRuns(
        where, values, [&](qint64 total) { rows->reserve(qsizetype(total)); },
        [&](const QStringList &row) {
            QJsonObject object;
            qsizetype column = 0;
            for (const TRunColumn *c : TableColumns())
                object.insert(QLatin1String(c->tableName), row.value(column++));
            *rows << object;
        },
        error, nulls);
}

bool TProductionLineDatabase::SelectRuns(const QString &where, const QList<QByteArray> &values,
                                         const std::function<void(qint64)> &total,
                                         const std::function<void(const QStringList &)> &each, QString *error,
                                         const QList<bool> &nulls) {
    const TCallScope scope(*this);
    if (!Open(error))
        return false;
    QStringList columns;
    for (const TRunColumn *c : TableColumns())
        columns << (c->selectedAs ? QString::fromUtf8(c->selectedAs)
                                  : QStringLiteral("%1::text").arg(QLatin1String(c->tableName)));
    const auto result = conn_->Run(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY finished_at, id")
                                       .arg(columns.join(QLatin1Char(',')), QLatin1String(kRunTable), where),
                                   values, nulls);
    if (!result->Ok()) {
        *error = QStringLiteral("database %1: %2").arg(UriWithoutPassword(uri_), conn_->Error());
        if (conn_->Lost())
            conn_.reset();
        return false;
    }
    total(result->Rows());
    const int width = int(TableColumns().size());
    QStringList row;
    for (int r = 0; r < result->Rows(); ++r) {
        row.clear();
        for (int column = 0; column < width; ++column)
            row << result->Value(r, column);
        each(row);
    }
    return true;
}

bool TProductionLineDatabase::Query(const QString &sql, const QList<QByteArray> &values, QList<QStringList> *rows,
                                    QString *error, QByteArray *state) {
    // As Insert: once more on a new connection when the server dropped the old one.
    const TCallScope scope(*this);
    const bool wasOpen = IsOpen();
    if (QueryOnce(sql, values, rows, error, state))
        return true;
    return wasOpen && !IsOpen() && QueryOnce(sql, values, rows, error, state);
}

bool TProductionLineDatabase::QueryOnce(const QString &sql, const QList<QByteArray> &values, QList<QStringList> *rows,
                                        QString *error, QByteArray *state) {
    rows->clear();
    if (state)
        state->clear();
    if (!Open(error, state))
        return false;
    const auto result = conn_->Run(sql, values);
    if (!result->Ok()) {
        const QString message = result->Message();
        *error = QStringLiteral("database %1: %2").arg(UriWithoutPassword(uri_), message.isEmpty() ? conn_->Error() : message);
        if (state)
            *state = conn_->state;
        if (conn_->Lost())
            conn_.reset();
        return false;
    }
    for (int r = 0; r < result->Rows(); ++r) {
        QStringList row;
        for (int c = 0; c < PQnfields(result->r); ++c)
            row << result->Value(r, c);
        *rows << row;
    }
    return true;
}

TTakeResult TakeDatabaseNumber(const QString &uri, quint64 first, quint64 last, quint64 *number, QString *error,
                               const TDatabaseLimits &limits) {
    TProductionLineDatabase database(uri);
    database.SetLimits(limits);
    return database.TakeNumber(first, last, number, error);
}

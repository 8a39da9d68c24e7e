/*
 * Gives tests their PostgreSQL databases through libpq, and stops or starts the server through an
 * outside program. The server's URI, the password and that program come from STATIONS_PG_
 * environment variables. Each query opens and closes a connection of its own, so no query leaves
 * one open across a stop, a start or a drop.
 */
#include "DatabaseServer.h"
#include "ProductionLineDatabase.h"

#include <QProcess>

#include <libpq-fe.h>

namespace DatabaseServer {

bool Available() { return qEnvironmentVariableIsSet("STATIONS_PG_URI"); }

QString Password() { return qEnvironmentVariable("STATIONS_PG_PASSWORD"); }

QString Uri(const QString &name, bool withPassword) {
    QString uri = qEnvironmentVariable("STATIONS_PG_URI");  // postgresql://tester@127.0.0.1:PORT/line
    // Only what follows the last slash is replaced: with name "shift", a URI ending in PORT/line
    // ends in PORT/shift.
    uri = uri.left(uri.lastIndexOf(QLatin1Char('/')) + 1) + name;
    if (withPassword)
        uri.replace(QStringLiteral("://tester@"), QStringLiteral("://tester:%1@").arg(Password()));
    return uri;
}

QList<QStringList> Query(const QString &uri, const QString &sql, QString *error) {
    QList<QStringList> rows;
    PGconn *conn = PQconnectdb(uri.toUtf8().constData());
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);  // "does not exist, skipping"
    // Without a connection the result stays null, which libpq reports as PGRES_FATAL_ERROR, so the
    // error branch below is taken.
    PGresult *result = PQstatus(conn) == CONNECTION_OK ? PQexec(conn, sql.toUtf8().constData()) : nullptr;
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        for (int r = 0; r < PQntuples(result); ++r) {
            QStringList row;
            for (int c = 0; c < PQnfields(result); ++c)
                row << QString::fromUtf8(PQgetvalue(result, r, c));
            rows << row;
        }
    } else if (error) {
        *error = QString::fromUtf8(PQerrorMessage(conn));
    }
    PQclear(result);
    PQfinish(conn);
    return rows;
}

QString Value(const QString &uri, const QString &sql) { return Query(uri, sql).value(0).value(0); }

QString FreshDatabase(const QString &name) {
    const QString line = Uri(QStringLiteral("line"));
    // Two calls, since PostgreSQL refuses these statements inside a transaction block, and one
    // string holding both would run as one.
    Query(line, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
    Query(line, QStringLiteral("CREATE DATABASE %1").arg(name));
    return Uri(name);
}

namespace {
bool Control(const char *what) {
    // Waits for the program to end; one that crashes or cannot start gives a negative code, hence
    // false.
    return QProcess::execute(qEnvironmentVariable("STATIONS_PG_CONTROL"), {QString::fromLatin1(what)}) == 0;
}
}  // namespace

bool Stop() { return Control("stop"); }
bool Start() { return Control("start"); }

void Unhurried(TProductionLineDatabase &database) {
    TDatabaseLimits limits;
    limits.callSeconds = 60;
    database.SetLimits(limits);
}

bool OpenTables(const QString &uri, QString *error) {
    TProductionLineDatabase database(uri);
    Unhurried(database);
    return database.Open(error);
}

}  // namespace DatabaseServer

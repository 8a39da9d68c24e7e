// The throwaway PostgreSQL the test runs with (with_throwaway_postgres.sh):
// databases of its own for each test, queries to see what the stations
// wrote, and the server taken away and brought back mid-shift.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TProductionLineDatabase;

namespace DatabaseServer {

// False when the tests run without the script: they are skipped.
bool Available();
// The URI of database `name`, with the password in it or without.
QString Uri(const QString &name, bool withPassword = true);
QString Password();
// A new, empty database (an older one of the name is dropped); its URI.
QString FreshDatabase(const QString &name);
// The rows of a query, each value as text ("" for NULL); empty with *error
// on failure.
QList<QStringList> Query(const QString &uri, const QString &sql, QString *error = nullptr);
// The first value of the first row, or "".
QString Value(const QString &uri, const QString &sql);
// Stops the server (fast: connections are cut) or starts it; false on failure.
bool Stop();
bool Start();

// A test's own connection to the line's database, in no hurry: those tests are
// about what a call does, not its bound, and a loaded machine can hold the
// server for longer than a station waits.
void Unhurried(TProductionLineDatabase &database);
// The tables made (or found) by a connection in no hurry.
bool OpenTables(const QString &uri, QString *error);

}  // namespace DatabaseServer

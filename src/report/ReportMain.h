// `upload --report SOURCE -o FILE`: reads a CSV run journal or the production line's
// database, and writes the shift report as PDF or CSV. Needs a QApplication
// (the chart is a graphics item), on the offscreen platform if need be.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdio>

struct TJournalEntry;

// The exit status for a source that cannot be read or an output that cannot
// be written (2 is the command line refused, as everywhere).
constexpr int kReportCannotRead = 1;

struct TReportRequest {
    QString source;  // a CSV journal's path or a postgresql:// URI
    QString from, to, station;
    QString output;  // FILE.pdf or FILE.csv
};

// An ISO 8601 date or date and time, in local time unless it says its offset.
// A date alone is the start of that day, or with `endOfDay` the start of the
// next: --to 2026-12-16 takes in that whole day.
bool ParseReportTime(const QString &text, bool endOfDay, QDateTime *when);

// The runs of `source` that may matter to a report of from..to: a file's
// every run, a database's runs of the period. False with a one-line reason.
bool ReadReportSource(const QString &source, const QDateTime &from, const QDateTime &to,
                      QList<TJournalEntry> *runs, QString *error);

// Writes the report; problems go to `err` as one line. Returns the exit status.
int RunReport(const TReportRequest &request, std::FILE *err = stderr);

// The record of every run the gang view finishes: one CSV line a run,
// appended so that a line, once written, survives a crash of the view.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <utility>

struct TJournalEntry {
    QDateTime when;     // when the run ended, local time
    QString port;       // the device path the row matched
    QString byId;       // its /dev/serial/by-id name, or empty
    QString usbSerial;  // the adapter's USB serial number, or empty
    QString image;      // the image name simple.dat gave the run
    QString sha256;     // of the image's bytes, as the run read them
    QString ending;     // "success download", "ERROR : Check Sum", ...
    int status = 0;     // the run's exit status
    double seconds = 0;
    QString serial;      // the board's number, with --serial
    QString sentSha256;  // of the image as sent, the number written in, with --serial
};

// The column names, the first line of a new journal.
QByteArray JournalHeader();
// One line for `entry`, fields quoted as CSV wants them, ending in "\r\n".
QByteArray JournalLine(const TJournalEntry &entry);

class TGangJournal {
public:
    explicit TGangJournal(QString path = QString()) : path_(std::move(path)) {}
    QString Path() const { return path_; }
    void SetPath(const QString &path) { path_ = path; }
    // Appends one line (after the header when the file is new or empty) with
    // one write to a file opened for appending, then syncs it. False with a
    // one-line reason naming the file when it could not be written.
    bool Append(const TJournalEntry &entry, QString *error) const;

private:
    QString path_;
};

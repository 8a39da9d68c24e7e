// The record of every run the gang view finishes: one CSV line a run,
// appended so that a line, once written, survives a crash of the view. A line
// goes in whole or not at all; lines that could not be written wait, in
// order, and go in once the file takes them again.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <sys/types.h>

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
    int attempt = 1;    // 1 for a board's first run on its port, 2 for its first retry...
    QString serial;      // the board's number, with --serial
    QString sentSha256;  // of the image as sent, the number written in, with --serial
};

// The column names, the first line of a new journal.
QByteArray JournalHeader();
// One line for `entry`, fields quoted as CSV wants them, ending in "\r\n".
// Names that are not UTF-8 show their bytes as \xNN, as the log does.
QByteArray JournalLine(const TJournalEntry &entry);
// The entries of a journal's text, in its order; lines it cannot read (a
// header of other columns, a torn line) are passed over.
QList<TJournalEntry> ReadJournal(const QByteArray &text);

// Why `path` cannot be a journal (not a regular file, cannot be opened for
// appending), or empty when it can. Never waits: a FIFO is refused, not opened
// for a reader to come.
QString JournalProblem(const QString &path);

class TGangJournal {
public:
    // Writes to the file; a test puts in a disk that fills up.
    using TWrite = ssize_t (*)(int fd, const void *bytes, size_t size);

    explicit TGangJournal(QString path = QString()) : path_(std::move(path)) {}
    QString Path() const { return path_; }
    // Lines still waiting go to the new file.
    void SetPath(const QString &path) { path_ = path; }
    void SetWrite(TWrite write) { write_ = write; }
    // Queues one line (after the header when the file is new or empty) and
    // writes every waiting line it can, each with one write, then syncs. False
    // with a one-line reason naming the file while a line is still waiting.
    bool Append(const TJournalEntry &entry, QString *error);
    // Writes the waiting lines; as Append.
    bool Flush(QString *error);
    int Waiting() const { return int(waiting_.size()); }
    // What the file holds now (empty when it cannot be read), without waiting.
    QByteArray Text() const;

private:
    QString path_;
    QList<QByteArray> waiting_;
    TWrite write_ = nullptr;
};

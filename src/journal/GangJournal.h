// The record of every finished run: one CSV line a run, appended so that a
// line, once written, survives a crash of the view. A line goes in whole or
// not at all; lines that could not be written wait, in order, and go in once
// the file takes them again. Or, for a line of stations, a row a run in the
// line's database: each row is spooled on this PC first and sent from there.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <sys/types.h>

#include <memory>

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
    QString board;       // which board (one plugging of a device) the run was of; empty from --batch
    // The database's only: which station ran it, and the row's own name.
    QString station;
    QString runId;
};

// One CSV field, quoted only when it has to be.
QByteArray CsvField(const QString &text);
// The column names, the first line of a new journal.
QByteArray JournalHeader();
// One line for `entry`, fields quoted as CSV wants them, ending in "\r\n".
// Names that are not UTF-8 show their bytes as \xNN, as the log does.
QByteArray JournalLine(const TJournalEntry &entry);
// The entries of a journal's text, in its order; lines it cannot read (a
// header of other columns, a torn line) are passed over.
QList<TJournalEntry> ReadJournal(const QByteArray &text);

// The ending recorded for a run that took a board number and then ended
// before a block of the image went to the device: the number is on no board,
// and its line says so, "not flashed: " before the run's own ending.
QString NotFlashedEnding(const QString &ending);

// Why `path` cannot be a journal (not a regular file, cannot be opened for
// appending), or empty when it can. Never waits: a FIFO is refused, not opened
// for a reader to come.
QString JournalProblem(const QString &path);

class TDatabaseSender;
struct TDatabaseLimits;

// The journal is a file, or with a postgresql:// URI the line's database.
class TGangJournal {
public:
    // Writes to the file; a test puts in a disk that fills up.
    using TWrite = ssize_t (*)(int fd, const void *bytes, size_t size);

    explicit TGangJournal(QString path = QString());
    ~TGangJournal();
    QString Path() const { return path_; }
    // The path, or the database's URI without its password: as shown.
    QString Shown() const;
    bool IsDatabase() const;
    // Lines still waiting go to the new file.
    void SetPath(const QString &path);
    // The station every row names: the host name unless given.
    void SetStation(const QString &station) { station_ = station; }
    QString Station() const { return station_; }
    void SetWrite(TWrite write) { write_ = write; }
    // Queues one line (after the header when the file is new or empty) and
    // writes every waiting line it can, each with one write, then syncs. False
    // with a one-line reason naming the file while a line is still waiting.
    bool Append(const TJournalEntry &entry, QString *error);
    // Writes the waiting lines; as Append. Lines that earlier runs left in
    // the journal's spool go first.
    bool Flush(QString *error);
    // For a run that ends: a line that cannot be written waits in the
    // journal's spool on disk (SpoolPath) rather than in this object, and the
    // next run or view that writes to the journal writes it, in order, once.
    // A view that lives on keeps its lines itself and tries again.
    void KeepOnDisk() { keepOnDisk_ = true; }
    // A file journal's lines still waiting, kept in its spool (the user's
    // state folder, synced) where they survive the program; false with the
    // reason when they could not be.
    bool KeepWaiting(QString *error);
    // The lines an earlier view or run left in the spool go in now, or with
    // the next Flush when the file cannot take them yet.
    void TakeKept();
    // Lines or rows not recorded yet: with a database, those in the spool
    // too, whoever spooled them.
    int Waiting() const;
    // What the file holds now (empty when it cannot be read), without waiting.
    QByteArray Text() const;

    // With a database: Append and Flush spool the rows and return; a thread
    // of the journal's own sends them, at once and again at each Flush. For
    // a view, which must never wait on the network.
    void SendInBackground();
    // Sends the spooled rows now, in this thread; false with the reason.
    // Each call on the database is bounded (LineDatabase.h), and by `limits`.
    bool SendNow(QString *error);
    bool SendNow(QString *error, const TDatabaseLimits &limits);
    // Why the last sending stopped short, or empty.
    QString SendProblem() const;
    // The spool the rows wait in: the database's, or the journal file's for
    // the lines a run could not write.
    QString SpoolPath() const;

    // With a database: what this station recorded of the runs that finished
    // before `before`: the spool's rows now, the database's once the sending
    // thread has reached it (asked again at each Flush and SendInBackground).
    void ReadHistory(const QDateTime &before);
    // Hands the rows over, oldest first and each once, when they are all
    // there; false until then.
    bool TakeHistory(QList<TJournalEntry> *runs);

private:
    bool WriteLine(int fd, const QByteArray &line, QString *error);
    void KeepWaitingOnDisk(QString *error);
    QString path_, station_;
    QString headed_;  // the file whose columns were found to be ours
    QList<QByteArray> waiting_;
    TWrite write_ = nullptr;
    bool keepOnDisk_ = false;
    std::unique_ptr<TDatabaseSender> sender_;
    QList<TJournalEntry> spooled_;  // the station's spooled rows, at ReadHistory
    bool historyAsked_ = false;
};

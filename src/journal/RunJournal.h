// The run journal: the record of finished runs as a CSV file on this PC,
// one CSV line a run, kept by `upload --batch --journal` and by the gang view
// alike. Each CSV line is appended whole, so that one, once written, survives
// a crash; a CSV line goes in whole or not at all, and those that could not be
// written wait, in order, and go in once the file takes them again.
#pragma once

#include "RunRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// One CSV field, quoted only when it has to be.
QByteArray CsvField(const QString &text);
// The column names, the first line of a new journal.
QByteArray JournalHeader();
// The CSV line for `entry`, fields quoted as CSV wants them, ending in "\r\n".
// Names that are not UTF-8 show their bytes as \xNN, as the log does.
QByteArray JournalCsvLine(const TJournalEntry &entry);
// The entries of a journal's text, in its order; CSV lines it cannot read (a
// header of other columns, a torn line) are passed over.
QList<TJournalEntry> ReadJournal(const QByteArray &text);

// Why `path` cannot be a journal (not a regular file, cannot be opened for
// appending), or empty when it can. Never waits: a FIFO is refused, not opened
// for a reader to come.
QString JournalProblem(const QString &path);

// The journal file.
class TRunJournal : public TRunRecord {
public:
    // Writes to the file; a test puts in a disk that fills up.
    using TWrite = ssize_t (*)(int fd, const void *bytes, size_t size);

    explicit TRunJournal(QString path = QString());
    ~TRunJournal() override;
    QString AbsolutePath() const override;
    // The path as given, its bytes kept: the caller shows it as it shows names.
    QString Shown() const override { return path_; }
    // JournalProblem.
    QString Problem() const override;
    // CSV lines still waiting go to the new file.
    void SetPath(const QString &path) override;
    void SetWrite(TWrite write) { write_ = write; }
    // Reads the file this many bytes at a time; a test cuts its lines anywhere.
    void SetPieceSize(qint64 bytes) { pieceSize_ = bytes; }
    // Queues one CSV line (after the header when the file is new or empty)
    // and writes every waiting one it can, each with one write, then syncs.
    bool Append(const TJournalEntry &entry, QString *error) override;
    // Writes the waiting CSV lines; as Append. Those that earlier runs left
    // in the journal's spool go first.
    bool Flush(QString *error) override;
    // A CSV line that cannot be written waits in the journal's spool
    // (SpoolPath), and the next run or view that writes to the journal writes
    // it, in order, once. A view that lives on keeps its CSV lines itself and
    // tries again.
    void KeepOnDisk() override { keepOnDisk_ = true; }
    // The CSV lines still waiting, kept in the spool (the user's state
    // folder, synced) where they survive the program.
    bool KeepWaiting(QString *error) override;
    void TakeKept() override;
    int Waiting() const override;
    // Where the CSV lines a run could not write wait.
    QString SpoolPath() const override;
    bool HoldsUnsaved() const override { return !waiting_.isEmpty(); }
    void ReadHistory(const QDateTime &before) override;
    bool TakeHistory(QList<TJournalEntry> *runs) override;
    // The file's every run, read a piece at a time; a file of other text is
    // refused, not read as none.
    bool ReadPeriodEach(const QDateTime &from, const QDateTime &to, TRunFields fields, const TRunTotal &total,
                        const TEachRun &each, QString *error) const override;
    // What the file holds now (empty when it cannot be read), without waiting.
    QByteArray Text() const;

protected:
    QSet<QString> RecordedRunIds() const override;

private:
    bool WriteCsvLine(int fd, const QByteArray &line, QString *error);
    void KeepWaitingOnDisk(QString *error);
    QString headed_;  // the file whose columns were found to be ours
    QList<QByteArray> waiting_;
    TWrite write_ = nullptr;
    qint64 pieceSize_ = 1 << 20;
    bool keepOnDisk_ = false;
    QList<TJournalEntry> history_;
    bool historyRead_ = false;
};

// The records a station could not send yet: one file per production line
// database (and one per run journal file, for the CSV lines a run could not
// write) in the user's state folder, one record a text line, each synced
// before the run is done with it. Whichever run or view of the user comes
// next sends them, oldest first, and takes each out once it went; a row sent
// again after a crash goes in once all the same (its run_id).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// What every file the state folder keeps is written with: all of `bytes`,
// a write interrupted by a signal taken up again; false when it cannot be.
bool WriteWhole(int fd, const QByteArray &bytes);
// The folder's entry for a new or renamed `file` survives a crash too.
void SyncFolder(const QString &file);

class TRunSpool {
public:
    explicit TRunSpool(QString path) : path_(std::move(path)) {}
    // $XDG_STATE_HOME/simple-upload (else ~/.local/state/simple-upload)/
    // spool-KEY.jsonl, KEY from the production line database's host, port,
    // name and user: one spool per database, however its URI is spelt.
    static QString PathForDatabase(const QString &uri);
    // The same folder's journal-KEY.jsonl, KEY from the run journal file's
    // absolute path's bytes.
    static QString PathForJournal(const QString &path);

    QString Path() const { return path_; }
    // How every spool syncs a file or its folder (fsync); a test sees what
    // is on disk at each sync. Null: fsync.
    using TSync = int (*)(int fd);
    static void SetSync(TSync sync);
    // Adds one record (a spool line, without its line end) and syncs it.
    // Appends of several processes never mix; a spool line torn by a crash
    // is closed first.
    bool Append(const QByteArray &record, QString *error);
    // The records waiting, oldest first.
    QList<QByteArray> Records() const;
    int Count() const { return int(Records().size()); }

    // What Send does with one record: sent (true); not sent, try again later
    // (false); or refused for good (false, *refused set): then it is moved to
    // the spool's .rejected file, kept, and the next is sent.
    using TSend = std::function<bool(const QByteArray &record, QString *error, bool *refused)>;
    // Sends the records in order, one sender at a time, each taken out of
    // the spool once sent; stops at the first that could not be. False with
    // the reason then. `sent` counts the records that went.
    bool Send(const TSend &send, QString *error, int *sent = nullptr);

private:
    QString path_;
};

// Where the record of every finished run goes: the run journal, a CSV file
// on this PC (RunJournal.h), or, for a production line of stations, the
// line's PostgreSQL database, each row spooled on this PC first and sent
// from there. Which of them the text of --journal or --report names is
// decided here, once (OpenRunRecord); the runs, the gang view and the report
// use the record it opens and never look at the text themselves.
#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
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
    // How far the run got: its gauge, the block last sent (from 1) and the
    // image's blocks; 0 where the record does not say (the journal's only).
    int percent = 0, block = 0, blocks = 0;
    // The database's only: which station ran it, and the row's own name.
    QString station;
    QString runId;
};

// The ending recorded for a run that took a board number and then ended
// before a block of the image went to the device: the number is on no board,
// and its record says so, "not flashed: " before the run's own ending.
QString NotFlashedEnding(const QString &ending);
// The ending a run's record gives, decided here for every program that records
// one: NotFlashedEnding for a run that took a number, did not pass and ended
// before a block of its image went out; else the run's own.
QString RecordedEnding(const QString &ending, int status, bool numberTaken, bool blockSent);
// The run's own ending in a recorded one; `notFlashed` says whether the record
// said the board was not flashed.
QString OwnEnding(const QString &recorded, bool *notFlashed);

// A run's own name, given once: a record sent or written again after a crash
// goes in once all the same.
QString NewRunId();

struct TDatabaseLimits;

// Where runs are recorded; OpenRunRecord opens the one a text names.
class TRunRecord {
public:
    virtual ~TRunRecord();
    TRunRecord(const TRunRecord &) = delete;
    TRunRecord &operator=(const TRunRecord &) = delete;

    // As given: the journal file's path or the database's URI.
    QString Path() const { return path_; }
    // Path() as a run started in any folder reads it: a file's made absolute
    // against the current folder.
    virtual QString AbsolutePath() const = 0;
    // As the gang view and the report name it: a database's URI without its
    // password, a file's path as given.
    virtual QString Shown() const = 0;
    // The production line's database the runs go to (its URI as given), or
    // empty for a file: the database that approves images, and the one a
    // station name is given for.
    virtual QString ProductionLineDatabase() const { return {}; }
    // Whether a thread sends the spooled records on (SendInBackground) rather
    // than each going where it goes at once: then what waits, and why, changes
    // while nothing happens here.
    virtual bool SentInBackground() const { return false; }
    // Why runs cannot be recorded there, in one message line naming it;
    // empty when they can. Never waits: a database is not reached, a FIFO
    // not opened for a reader to come.
    virtual QString Problem() const = 0;
    // Moves the record to another place of its kind (the gang view's folder
    // changed): what still waits goes there.
    virtual void SetPath(const QString &path) = 0;
    // The station every database row names: the host name unless given.
    void SetStation(const QString &station) { station_ = station; }
    QString Station() const { return station_; }

    // Queues the run's record and records every waiting one it can (Flush).
    // False with a one-line reason naming the place while one still waits.
    virtual bool Append(const TJournalEntry &entry, QString *error) = 0;
    // Records what waits; as Append.
    virtual bool Flush(QString *error) = 0;
    // For a run that ends: a record that cannot go where it goes waits on
    // disk, for the next run or view to take, rather than in this object.
    virtual void KeepOnDisk() {}
    // What still waits in this object, kept on disk before it goes; false
    // with the reason when some could not be.
    virtual bool KeepWaiting(QString *) { return true; }
    // What an earlier view or run left on disk goes in now, or with the next Flush.
    virtual void TakeKept() {}
    // Records not where they go yet: with a database, those in the spool
    // too, whoever spooled them.
    virtual int Waiting() const = 0;
    // The spool records wait in on disk.
    virtual QString SpoolPath() const = 0;
    // Whether a record is held in this object alone: neither where it goes
    // nor on disk yet.
    virtual bool HoldsUnsaved() const = 0;

    // Where the beginnings of its runs are kept (RunBeginning.h): beside its spool.
    QString BeginningsFolder() const;
    // Records, once each, the runs begun on this record whose program or PC
    // died before their row was written: with the ending each wrote, or as
    // never ended. How many were recorded; `error` says why one could not be.
    int RecordUnended(QString *error);

    // Sends on what is spooled from a thread of the record's own, at once and
    // again at each Flush and each call: for a view, which must never wait on
    // the network. Nothing to do for a file.
    virtual void SendInBackground() {}
    // Sends on what is spooled now, in this thread, bounded by `limits`; false
    // with the reason. True at once for a file.
    bool SendNow(QString *error);
    virtual bool SendNow(QString *error, const TDatabaseLimits &limits);
    // Why the last sending stopped short, or empty.
    virtual QString SendProblem() const { return {}; }

    // What the gang view counts again at start: a file's every run, read
    // now; a database's runs of this station in the day before `before`, the
    // spool's now and the database's once the sending thread has them (asked
    // again at each Flush and SendInBackground).
    virtual void ReadHistory(const QDateTime &before) = 0;
    // Hands the runs over, oldest first and each once, when they are all
    // there; false until then.
    virtual bool TakeHistory(QList<TJournalEntry> *runs) = 0;
    // The runs that may matter to a report of from..to (either invalid: no
    // bound): a file's every run, in its order, a database's runs of the
    // period, oldest first. False with a one-line reason.
    bool ReadPeriod(const QDateTime &from, const QDateTime &to, QList<TJournalEntry> *runs, QString *error) const;
    // The same one run at a time, as it is read, none kept: `total` first,
    // with how many runs the source holds (a file's lines), then `each` run.
    using TRunTotal = std::function<void(qint64 total)>;
    using TEachRun = std::function<void(const TJournalEntry &run)>;
    virtual bool ReadPeriodEach(const QDateTime &from, const QDateTime &to, const TRunTotal &total,
                                const TEachRun &each, QString *error) const = 0;

protected:
    explicit TRunRecord(QString path);
    // The runs recorded already, by run_id, where the place itself does not
    // take a record once (a file); empty where it does (the database).
    virtual QSet<QString> RecordedRunIds() const { return {}; }
    QString path_;

private:
    QString station_;
};

// The record `where` names: a postgresql:// or postgres:// URI the production
// line's database, anything else a journal file.
std::unique_ptr<TRunRecord> OpenRunRecord(const QString &where);

// Whether the text of --journal, --report or --serial-store names a place at
// all: a database URI that libpq cannot read does not (`why` says so); a file
// name always does, the file looked at only when it is used.
bool CheckPlaceName(const QString &where, QString *why);

// What one unattended run records of its image and its board's number: the
// image as read and as sent, the number written into it, and the run's
// record at its end (a CSV line of the run journal, or a row in the
// production line's database).
#pragma once

#include "BoardNumber.h"
#include "CommandLine.h"
#include "Endings.h"
#include "NumberSource.h"
#include "ProductionLineDatabase.h"
#include "RunBeginning.h"
#include "RunRecord.h"
#include "RunTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

// Where a run with --serial takes its number (OpenNumberSource): the number
// file's path or the database's URI.
QString NumberStorePath(const TUploadOptions &options);

// What the gang view hands each row's run so that it takes its number from
// the store beside the view's journal: the one named, or the folder's, where
// the run looks by itself. Empty without --serial.
QStringList RowSerialArguments(const TUploadOptions &options);

class TBatchRecord {
public:
    explicit TBatchRecord(const TUploadOptions &options);

    // Told once the run has read the image whole: with --expect-sha256,
    // refuses any other image; with a line's database, one it does not
    // approve; with --serial, checks the number's field and takes a number
    // for the run to write in. A refusal (or a cancel that came meanwhile)
    // is the run's ending, before the port.
    TImageVerdict ImageRead(const std::string &name, const uint8_t *image);

    QString ImageName() const { return image_; }  // as simple.dat gave it: bytes not UTF-8 kept raw
    QByteArray Sha256() const { return sha256_; }          // of the image as read
    bool HasNumber() const { return hasNumber_; }
    QString Serial() const { return hasNumber_ ? QString::number(number_) : QString(); }
    QByteArray SentSha256() const { return sentSha256_; }  // of the image as sent, with --serial

    // What ends a wait on the production line's database while the number is taken: a
    // cancel of the run (its time limit, a signal), asked every few
    // milliseconds; its ending, or TEnding::None while there is none, becomes
    // the run's.
    void SetCancel(std::function<TEnding()> cancelled) { cancelled_ = std::move(cancelled); }

    // How the run ended, for its record.
    struct TEnded {
        QString port, ending;
        int status = 0;
        double seconds = 0;
        bool imageSent = false;  // a block of the image went to the device
        // How far it got: its gauge, the block last sent (from 1), the image's blocks.
        int percent = 0, block = 0, blocks = 0;
    };
    // With --journal, adds the run's record; false with a reason when it could
    // not be written or sent, naming where it waits. True, doing nothing,
    // without --journal. The database is given up on after `limits`.
    bool WriteJournal(const TEnded &run, const TDatabaseLimits &limits, QString *error) const;

private:
    TImageVerdict TakeBoardNumber(const uint8_t *image);
    // The run as its record has it so far, its ending apart.
    TJournalEntry Entry() const;
    // Writes the run's beginning, once the image and its number are settled.
    void BeginRecord();
    // With the production line's database: whether it approves the image read; says why not.
    // False, saying nothing of the memory, once the run is cancelled.
    bool Approved(const QString &database) const;

    TSerialOptions serial_;
    std::unique_ptr<TNumberSource> numbers_;  // where --serial takes the board's number
    std::unique_ptr<TRunRecord> record_;      // where the run is recorded; none without --journal
    QString expectSha256_;
    QString image_;
    QByteArray sha256_, sentSha256_;
    bool hasNumber_ = false;
    uint64_t number_ = 0;
    std::function<TEnding()> cancelled_;
    QString runId_, board_, port_;
    int attempt_ = 1;
    bool forView_ = false;  // a gang view's row's run: the view writes its row
    pid_t view_ = 0;        // that view, the run's parent
    std::unique_ptr<TRunBeginning> beginning_;
    // The cancel that came meanwhile, or TEnding::None; and the bounds of a
    // call on the database, cut short by such a cancel.
    TEnding Cancel() const;
    TDatabaseLimits Limits() const;
};

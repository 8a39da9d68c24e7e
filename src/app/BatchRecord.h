// What one unattended run records of its image and its board's number: the
// image as read and as sent, the number written into it, and the journal
// line at its end.
#pragma once

#include "BoardNumber.h"
#include "CommandLine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

class TForm1;

// Where a run with --serial takes its number: --serial-store, else the
// journal's database, else the store beside --journal, else the store in the
// current folder (the job's, beside the gang view's journal there).
QString NumberStorePath(const TUploadOptions &options);

// What the gang view hands each row's run so that it takes its number from
// the store beside the view's journal: the one named, or the folder's, where
// the run looks by itself. Empty without --serial.
QStringList RowSerialArguments(const TUploadOptions &options);

class TBatchRecord {
public:
    explicit TBatchRecord(const TUploadOptions &options);

    // Told once the image is read whole into the form's ImageBuf: with
    // --serial, checks the number's field, takes a number and writes it into
    // ImageBuf. False when the run must stop before the port, its ending
    // recorded on the form.
    bool ImageRead(TForm1 &form, const std::string &name);

    QString ImageName() const { return image_; }  // as simple.dat gave it: bytes not UTF-8 kept raw
    QByteArray Sha256() const { return sha256_; }          // of the image as read
    bool HasNumber() const { return hasNumber_; }
    QString Serial() const { return hasNumber_ ? QString::number(number_) : QString(); }
    QByteArray SentSha256() const { return sentSha256_; }  // of the image as sent, with --serial

    // With --journal, adds the run's line; false with a reason when it could
    // not be written. True, doing nothing, without --journal.
    bool WriteJournal(const QString &port, const QString &ending, int status, double seconds, QString *error) const;

private:
    bool TakeAndWrite(TForm1 &form);
    // With a database journal: whether the line approves the image read; says why not.
    bool Approved() const;

    TSerialOptions serial_;
    QString store_, journal_, station_;
    QString image_;
    QByteArray sha256_, sentSha256_;
    bool hasNumber_ = false;
    quint64 number_ = 0;
};

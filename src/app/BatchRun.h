// `upload --batch`: one run of the upload engine with nobody watching. The
// log goes to standard output and the message boxes to standard error as they
// happen; the run's ending becomes the exit status.
#pragma once

#include "BatchRecord.h"
#include "CommandLine.h"
#include "RunOutput.h"
#include "UploadEngine.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

// What an unattended run shows, as it happens. The plain form is for people
// and log files; the event stream is for programs (docs/events.md).
class TRunView : public QObject {
public:
    TRunView(TOutputStream &out, TOutputStream &err) : out_(out), err_(err) {}
    ~TRunView() override = default;
    virtual void Started(const QString &port, const QString &device) = 0;
    // The image as read and, with --serial, its board's number and the image as sent.
    virtual void ImageRead(const TBatchRecord &image) = 0;
    virtual void LogLine(const QString &line) = 0;
    virtual void Box(const QString &text) = 0;
    // The gauge or the block loop moved: the gauge's percent and where the
    // block loop is.
    virtual void Progress(int percent, const TBlockProgress &blocks) = 0;
    // How the run ended, with what the device said instead where the ending has it.
    virtual void Ended(const TRunEnd &end, double seconds) = 0;

protected:
    void Out(const QString &line) { out_.Write(line.toUtf8() + '\n'); }
    void Err(const QString &line) { err_.Write(line.toUtf8() + '\n'); }
    TOutputStream &out_;
    TOutputStream &err_;
};

// The event stream (--events) on `out`; the boxes also on `err`, as plain.
std::unique_ptr<TRunView> EventView(TOutputStream &out, TOutputStream &err);

// What an unattended run's engine tells, shown through `view` as it happens:
// the log's lines, the boxes, the image read, the block loop and the gauge.
// The start and the end are told by whoever runs the engine. With `record`,
// the image is recorded there (with --serial its number taken for the run to
// write in); without, it is only read.
class TBatchObserver : public TRunObserver {
public:
    TBatchObserver(TRunView &view, TBatchRecord *record = nullptr) : view_(view), record_(record) {}
    void LogLine(const std::string &line) override { view_.LogLine(QString::fromStdString(line)); }
    void Box(const std::string &text) override { view_.Box(QString::fromStdString(text)); }
    void Gauge(int percent) override;
    void BlocksMoved(const TBlockProgress &blocks) override;
    TImageVerdict ImageRead(const std::string &name, const uint8_t *image) override;
    int Percent() const { return percent_; }
    const TBlockProgress &Blocks() const { return blocks_; }

private:
    TRunView &view_;
    TBatchRecord *record_;
    int percent_ = 0;
    TBlockProgress blocks_;
};

// The text for a terminal or a log file: characters outside printable ASCII
// as \xNN, so device chatter cannot garble either.
QString EscapeForTerminal(const QString &line);

// Runs one upload and returns the exit status. Needs a QCoreApplication.
int RunBatch(const TUploadOptions &options);

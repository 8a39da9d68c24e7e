// `upload --batch`: the window's own run, pressed once with nobody watching.
// The log goes to standard output and the message boxes to standard error as
// they happen; the ending the run recorded becomes the exit status.
#pragma once

#include "BatchRecord.h"
#include "CommandLine.h"
#include "RunOutput.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

class TForm1;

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
    // The gauge or the block loop moved.
    virtual void Progress(const TForm1 &form) = 0;
    // `detail` says what the device said instead, where the ending has it.
    virtual void Ended(int status, const QString &ending, const QString &detail, double seconds) = 0;

protected:
    void Out(const QString &line) { out_.Write(line.toUtf8() + '\n'); }
    void Err(const QString &line) { err_.Write(line.toUtf8() + '\n'); }
    TOutputStream &out_;
    TOutputStream &err_;
};

// The event stream (--events) on `out`; the boxes also on `err`, as plain.
std::unique_ptr<TRunView> EventView(TOutputStream &out, TOutputStream &err);
// Shows the runs of `form` through `view` as they happen: the log's lines,
// the image read, the block loop and the gauge. The boxes come through the
// platform, the start and the end from whoever presses Start. With `record`,
// the image is recorded there (with --serial its number taken and written
// in); without, it is only read.
void ShowRun(TForm1 &form, TRunView &view, TBatchRecord *record = nullptr);

// The text for a terminal or a log file: characters outside printable ASCII
// as \xNN, so device chatter cannot garble either.
QString EscapeForTerminal(const QString &line);

// Runs one upload as the window's Start would and returns the exit status.
// Needs a QApplication (any platform: the window is never shown).
int RunBatch(const TUploadOptions &options);

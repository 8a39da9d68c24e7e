// The uploader's window in this process, on the real platform (Qt's pump, real
// sleeps, real message boxes) and the real serial component, talking to the
// simulated loader program on a pseudo-terminal. Shared by the end-to-end
// tests and the whole-upload benchmark; needs a QApplication.
#pragma once

#include "BuildRun.h"
#include "Comm32.h"
#include "LoaderProcess.h"
#include "UploadMain.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class LiveRig {
public:
    // Starts `loader` (the simloader program) with `loaderArgs` plus a flash
    // file in a scratch folder, which becomes the current directory holding
    // simple.dat and `image`; COM1 is mapped to the loader's pseudo-terminal.
    LiveRig(const QString &loader, const QByteArray &image, const QStringList &loaderArgs);
    ~LiveRig();
    LiveRig(const LiveRig &) = delete;
    LiveRig &operator=(const LiveRig &) = delete;

    // Empty when the loader did not start; then nothing else is usable.
    QString PtyPath() const { return loader_.PtyPath(); }
    // Everything the loader has logged so far.
    QString LoaderLog() const { return loader_.Log(); }
    QProcess &Loader() { return loader_.Process(); }

    TForm1 &Form() { return run_->Form(); }
    TComm32 &Comm() { return run_->Line(); }
    QStringList Log() const { return run_->Form().Memo1->Lines(); }
    // Texts of the boxes shown so far; each was closed with its OK button.
    QStringList Boxes() const { return boxes_; }
    QByteArray Image() const { return loader_.Image(); }
    QByteArray Flash() const { return loader_.Flash(); }
    // The window at rest: button "Start", gauge at zero, port closed.
    bool Idle() const;

    // Presses Start as the operator would; returns when the run is over. A run
    // still going after `limitMs` is cancelled and TimedOut() says so.
    void Start(int limitMs = 60000);
    bool TimedOut() const { return timedOut_; }
    // Milliseconds from the last Start to the first appearance of `line` in
    // the log, or -1.
    double MsToLine(const QString &line) const { return lineAt_.value(line, -1.0); }

    // Clicks the button once `when` first holds; it is asked at every pass of
    // the message pump, so the click arrives inside a run as a real one does.
    void ClickWhen(std::function<bool()> when);

private:
    void WatchBoxes();
    void NoteLines();

    LoaderProcess loader_;
    QString previousDir_;
    // The run as the program makes it, on the window's own platform.
    std::unique_ptr<TBuiltRun> run_;
    QStringList boxes_;
    QTimer boxWatch_;
    QTimer clicker_;
    std::function<bool()> clickWhen_;
    bool timedOut_ = false;
    QElapsedTimer sinceStart_;
    QHash<QString, double> lineAt_;
    int linesSeen_ = 0;
};

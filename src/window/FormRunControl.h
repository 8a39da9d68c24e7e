// The window's run control, the same on every platform: Start makes an
// upload engine for that run, Cancel stops it, and what the run says goes to
// the window's controls. It knows the controls only through TWindowControls,
// which each platform's window realises with its own toolkit's controls.
#pragma once

#include "CommPort.h"
#include "Object.h"
#include "UploadEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The button's captions: Start when idle, Cancel while a run sends.
inline constexpr char kStartCaption[] = "Start";
inline constexpr char kCancelCaption[] = "Cancel";

// What the run control asks of the window it serves, in UTF-8 throughout.
class TWindowControls {
public:
    virtual ~TWindowControls() = default;
    // The Start/Cancel button: whether `Sender` is it, its tag (0: Start,
    // 1: Cancel) and its caption.
    virtual bool IsButton(TObject *Sender) const = 0;
    virtual int ButtonTag() const = 0;
    virtual void SetButton(int tag, const std::string &caption) = 0;
    // The gauge, 0..100.
    virtual void SetGauge(int percent) = 0;
    // The log: emptied, and a line added as given.
    virtual void ClearLog() = 0;
    virtual void AddLogLine(const std::string &line) = 0;
    // The port list: the index of the entry its text is (-1: none), and the
    // port that choice designates (its text, and the device it opens).
    virtual int ListIndex() const = 0;
    virtual TPortChoice ChosenPort() const = 0;
    // A modal box with the text and an OK button; returns once it is closed.
    virtual void ShowBox(const std::string &text) = 0;
    // The pacing the run's waits are given, and one pass of the pump.
    virtual TRunPacing &Pacing() = 0;
    virtual void ProcessMessages() = 0;
    // Asks the program to end once control is back in the main loop.
    virtual void Terminate() = 0;
    // A handler that may pump is under way (between Enter and Leave); while
    // any is, a request to end waits.
    virtual void EnterBusy() = 0;
    virtual void LeaveBusy() = 0;
    virtual bool Busy() const = 0;
};

class TFormRunControl : private TRunObserver {
public:
    // The cadence a run looks at the line with unless told otherwise.
    static constexpr int kDefaultPollMs = ::kDefaultPollMs;

    // The port component is owned by the caller and outlives the control;
    // `controls` is the window's, and is not used before the first event.
    TFormRunControl(TCommPort *comm, TWindowControls &controls);
    ~TFormRunControl() override;
    TFormRunControl(const TFormRunControl &) = delete;
    TFormRunControl &operator=(const TFormRunControl &) = delete;

    TCommPort *commSerial;

    // Event handlers: the button's click, the port's data and hang-up, and a
    // request to close the window (refused while a run goes on: the program
    // then ends when it is over).
    void BitBtn2Click(TObject *Sender);
    void commSerialReceiveData(const uint8_t *Buffer, uint16_t BufferLength);
    void commSerialRequestHangup(TObject *Sender);
    void FormCloseQuery(TObject *Sender, bool &CanClose);

    // What each run is made with: its cadence and its compressor.
    int PollMs = kDefaultPollMs;
    TCompressFunction Compress;
    // Told of each run's engine as it is made, before it starts, so a front
    // end can watch it too.
    std::function<void(TUploadEngine &)> OnRunMade;

    // The run going on (the innermost, when a Start came inside a run's
    // wait), or the last one until the next Start; null before the first.
    TUploadEngine *Run() const { return current_; }
    // How the last run ended; TEnding::None while one goes on.
    TRunEnd LastEnd;

    // Cancels for someone who is not at the button (a signal, a time limit, a
    // hang-up nobody can answer), recording why: as Cancel while a run is
    // going, before the port is opened while the run is still preparing or
    // opening, for the next Start when idle.
    void RequestCancel(TEnding why);

private:
    // What the window shows of its run.
    void LogLine(const std::string &line) override { controls_.AddLogLine(line); }
    void Box(const std::string &text) override { controls_.ShowBox(text); }
    void Gauge(int percent) override { controls_.SetGauge(percent); }
    void Sending() override;
    void Stopped() override;

    TWindowControls &controls_;
    // The runs made since the window was last idle, kept until then: a Start
    // clicked inside a run's wait runs a whole run of its own inside it.
    std::vector<std::unique_ptr<TUploadEngine>> runs_;
    TUploadEngine *current_ = nullptr;
    int depth_ = 0;  // runs under way
    bool cancelRequested_ = false;
    TEnding cancelReason_ = TEnding::None;
};

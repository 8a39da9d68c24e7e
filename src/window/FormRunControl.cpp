#include "FormRunControl.h"

#include "LZSSDLL.h"

#include <cstdio>

namespace {
// A handler that may pump, for as long as it runs.
class TBusy {
public:
    explicit TBusy(TWindowControls &controls) : controls_(controls) { controls_.EnterBusy(); }
    ~TBusy() { controls_.LeaveBusy(); }
    TBusy(const TBusy &) = delete;
    TBusy &operator=(const TBusy &) = delete;

private:
    TWindowControls &controls_;
};
}  // namespace

TFormRunControl::TFormRunControl(TCommPort *comm, TWindowControls &controls)
    : commSerial(comm), Compress(LzssCompress), controls_(controls) {}

TFormRunControl::~TFormRunControl() = default;

void TFormRunControl::BitBtn2Click(TObject *Sender) {
    TBusy busy(controls_);
    if (!controls_.IsButton(Sender)) {
        std::fprintf(stderr, "upload: click from something other than the button\n");
        controls_.ShowBox(EndingText(TEnding::SerialCheck));
        return;
    }
    if (controls_.ButtonTag() != 0) {
        // Cancel: the run that pumped sees its stop after its pause and unwinds.
        if (current_)
            current_->Cancel(TEnding::Cancelled);
        return;
    }

    // A run of its own, made before the log is cleared so that a cancel
    // that comes meanwhile is its.
    if (depth_ == 0) {
        current_ = nullptr;
        runs_.clear();
    }
    TUploadEngine *const outer = current_;
    // Its waits pump the window's messages, so a Start clicked inside one
    // runs a whole run of its own there.
    runs_.push_back(
        std::make_unique<TUploadEngine>(*commSerial, static_cast<TRunObserver &>(*this), controls_.Pacing()));
    TUploadEngine &run = *runs_.back();
    current_ = &run;
    run.SetPollMs(PollMs);
    if (Compress)
        run.SetCompressor(Compress);
    if (OnRunMade)
        OnRunMade(run);
    ++depth_;
    LastEnd = {};
    controls_.ClearLog();
    controls_.ProcessMessages();  // show the cleared log before the blocking work
    if (cancelRequested_) {
        cancelRequested_ = false;
        run.RequestCancel(cancelReason_);
    }
    // The list's index, low byte only: no selection (-1) names no port.
    commSerial->CommPorts = controls_.ListIndex() & 0xFF;
    LastEnd = run.Run(controls_.ChosenPort());
    --depth_;
    if (outer)
        current_ = outer;  // the run this one came inside goes on
}

void TFormRunControl::Sending() { controls_.SetButton(1, kCancelCaption); }

void TFormRunControl::Stopped() {
    controls_.SetGauge(0);
    controls_.SetButton(0, kStartCaption);
}

void TFormRunControl::RequestCancel(TEnding why) {
    if (depth_ > 0) {
        current_->RequestCancel(why);
        return;
    }
    if (!cancelRequested_) {
        cancelRequested_ = true;
        cancelReason_ = why;
    }
}

void TFormRunControl::commSerialReceiveData(const uint8_t *Buffer, uint16_t BufferLength) {
    // Between runs nothing is listening: the port is closed.
    if (current_)
        current_->ReceiveData(Buffer, BufferLength);
}

void TFormRunControl::commSerialRequestHangup(TObject *) {
    // The run goes on: an answer that arrived before the drop is still read.
    // Only a wait for bytes that can no longer come ends it (see the waits).
    if (current_)
        current_->LineHungUp();
    else
        controls_.ShowBox(EndingText(TEnding::HangUp));
    controls_.Terminate();
}

void TFormRunControl::FormCloseQuery(TObject *, bool &CanClose) {
    // During a run the window stays until the run is over; then the program ends.
    CanClose = !controls_.Busy();
    if (!CanClose)
        controls_.Terminate();
}

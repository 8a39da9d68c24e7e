// The run's stop and its ending, which every step of the run may come to.
#include "RunControl.h"

#include <algorithm>

TRunControl::TRunControl(TCommPort &port, TRunObserver &observer) : port_(port), observer_(observer) {}

void TRunControl::Begin() {
    end_ = {};
    endedByCancel_ = false;
    stopFlag_ = 0;
}

void TRunControl::StartSending() {
    sending_ = true;
    observer_.Sending();
}

bool TRunControl::SetEnding(TEnding ending) {
    if (end_.ending != TEnding::None)
        return false;
    end_.ending = ending;
    return true;
}

// An ending that comes second leaves the recorded one with its own arg, detail and reply, yet is
// still logged or boxed here.
void TRunControl::Report(TEnding ending, const std::string &arg, const std::string &detail, const TWrongReply &reply) {
    if (!detail.empty())
        Log(detail);
    if (SetEnding(ending)) {
        end_.arg = arg;
        end_.detail = detail;
        end_.reply = reply;
    }
    switch (EndingInfo(ending).shownAs) {
    case TShownAs::Box: ShowBox(EndingText(ending, arg)); break;
    case TShownAs::Log: Log(EndingText(ending, arg)); break;
    case TShownAs::Nothing: break;
    }
}

void TRunControl::SetGauge(int percent) {
    gaugeValue_ = std::clamp(percent, 0, 100);
    observer_.Gauge(gaugeValue_);
}

// endedByCancel_ is set only when this cancel's ending was the one recorded, so AnswerOutranCancel
// cannot wipe an ending that was there before it.
void TRunControl::Cancel(TEnding why) {
    // The wait that pumped sees StopFlag after its pause and unwinds.
    if (SetEnding(why))
        endedByCancel_ = true;
    StopSending();
}

// Empties end_ so that the answer's own ending can be recorded. stopFlag_ stays 1 and the port is
// not reopened.
void TRunControl::AnswerOutranCancel() {
    if (endedByCancel_)
        end_ = {};
    endedByCancel_ = false;
}

// A cancelled upload comes through here twice, from Cancel and again at the end of
// TUploadEngine::RunSteps, so the observer's Stopped and the port's Close are called both times.
void TRunControl::StopSending() {
    sending_ = false;
    observer_.Stopped();
    stopFlag_ = 1;
    port_.Close();
}

void TRunControl::RequestCancel(TEnding why) {
    if (sending_) {
        Cancel(why);
        return;
    }
    // The reason of the first request stands; later ones are dropped until TakeCancelRequest has
    // consumed it.
    if (!cancelRequested_) {
        cancelRequested_ = true;
        cancelReason_ = why;
    }
}

bool TRunControl::TakeCancelRequest() {
    if (!cancelRequested_)
        return false;
    cancelRequested_ = false;
    SetEnding(cancelReason_);
    return true;
}

// The run's ending and its stop, which every step of the run may come to.
#include "UploadEngine.h"

#include <algorithm>

bool TUploadEngine::SetEnding(TEnding ending) {
    if (End.ending != TEnding::None)
        return false;
    End.ending = ending;
    return true;
}

void TUploadEngine::Report(TEnding ending, const QString &arg, const QString &detail) {
    if (!detail.isEmpty())
        Log(detail);
    if (SetEnding(ending)) {
        End.arg = arg;
        End.detail = detail;
    }
    switch (EndingInfo(ending).shownAs) {
    case TShownAs::Box: ShowBox(EndingText(ending, arg)); break;
    case TShownAs::Log: Log(EndingText(ending, arg)); break;
    case TShownAs::Nothing: break;
    }
}

void TUploadEngine::SetGauge(int percent) {
    GaugeValue = std::clamp(percent, 0, 100);
    observer_.Gauge(GaugeValue);
}

void TUploadEngine::Cancel(TEnding why) {
    // The wait that pumped sees StopFlag after its pause and unwinds.
    if (SetEnding(why))
        endedByCancel_ = true;
    StopSending();
}

void TUploadEngine::AnswerOutranCancel() {
    if (endedByCancel_)
        End = {};
    endedByCancel_ = false;
}

void TUploadEngine::StopSending() {
    sending_ = false;
    observer_.Stopped();
    StopFlag = 1;
    port_.Close();
}

void TUploadEngine::RequestCancel(TEnding why) {
    if (sending_) {
        Cancel(why);
        return;
    }
    if (!cancelRequested_) {
        cancelRequested_ = true;
        cancelReason_ = why;
    }
}

bool TUploadEngine::TakeCancelRequest() {
    if (!cancelRequested_)
        return false;
    cancelRequested_ = false;
    SetEnding(cancelReason_);
    return true;
}

void TUploadEngine::LineHungUp() {
    LineDropped = true;
    ShowBox(EndingText(TEnding::HangUp));
}

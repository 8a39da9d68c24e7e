// Run control: whether the run may still send (StopFlag), how it ended (the
// first ending recorded stands), a cancel asked for before the run had its
// port, and what the run's front end is told of it (log, boxes, gauge). One
// per run; the other rooms of the run change its state only through here.
#pragma once

#include "CommPort.h"
#include "RunTypes.h"

#include <cstdint>
#include <string>

class TRunControl {
public:
    // Both outlive the run.
    TRunControl(TCommPort &port, TRunObserver &observer);
    TRunControl(const TRunControl &) = delete;
    TRunControl &operator=(const TRunControl &) = delete;

    // A new run: no ending, not stopped, not sending. A cancel asked for
    // before it began stays asked for.
    void Begin();
    // The run is over, however it ended: nothing is under way.
    void Finish() { sending_ = false; }

    // 1 once the run must send nothing more: the waits unwind at their next
    // pause.
    int32_t StopFlag() const { return stopFlag_; }
    bool Stopped() const { return stopFlag_ == 1; }
    // The port is open and the upload under way.
    bool IsSending() const { return sending_; }
    // The port is open: from here a cancel closes it.
    void StartSending();
    // The run's own stop: nothing more goes out, the port closes.
    void StopSending();

    // Cancel: the run stops sending now, records `why` (the first ending
    // stands) and unwinds at its next pause.
    void Cancel(TEnding why);
    // Cancels for someone who is not at the button (a signal, a time limit, a
    // hang-up nobody can answer): as Cancel while the upload is under way;
    // while the run is still preparing or opening, before the port is opened
    // or the first byte sent.
    void RequestCancel(TEnding why);
    // A cancel requested before the run had its port: true (and the ending
    // recorded) when the run must stop here.
    bool TakeCancelRequest();
    // The device's last answer came before the cancel that stopped the run:
    // the answer, not the cancel, is how it ended.
    void AnswerOutranCancel();

    // How the run ended, recorded where it happened; TEnding::None while it
    // goes on or when it ended without an ending of its own.
    const TRunEnd &End() const { return end_; }
    bool Ended() const { return end_.ending != TEnding::None; }
    // Records the run's ending; the first one of a run stands.
    bool SetEnding(TEnding ending);
    // Records the ending and has it shown as the endings table says (box or
    // log), after a log line with the detail when there is one.
    void Report(TEnding ending, const std::string &arg = {}, const std::string &detail = {},
                const TWrongReply &reply = {});

    // What the front end is told.
    void Log(const std::string &line) { observer_.LogLine(line); }
    void ShowBox(const std::string &text) { observer_.Box(text); }
    // Moves the gauge (clamped to 0..100) and tells the observer.
    void SetGauge(int percent);
    int GaugeValue() const { return gaugeValue_; }

private:
    TCommPort &port_;
    TRunObserver &observer_;
    int32_t stopFlag_ = 0;
    bool sending_ = false;
    bool cancelRequested_ = false;
    TEnding cancelReason_ = TEnding::None;
    TRunEnd end_;
    bool endedByCancel_ = false;  // end_ holds the ending a Cancel recorded
    int gaugeValue_ = 0;          // the progress gauge as the run last set it
};

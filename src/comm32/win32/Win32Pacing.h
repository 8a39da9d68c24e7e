// The pacing of a run on Windows: its waits pump the thread's Win32 messages
// (which delivers the serial component's received chunks and hang-up, and
// whatever a window of the thread is sent) and sleep for real.
#pragma once

#include "RunTypes.h"

// One pass of the calling thread's message pump: every message waiting is
// dispatched, then it returns. A WM_QUIT met on the way is posted again, so
// the loop that owns the thread still sees it.
void PumpThreadMessages();

class TWin32Pacing : public TRunPacing {
public:
    // `operatorPresent`: someone is at a window to press Cancel (the dialog);
    // false for a run on the console or in a test, which then ends by itself
    // on a line that dropped.
    explicit TWin32Pacing(bool operatorPresent) : operatorPresent_(operatorPresent) {}

    void ProcessMessages() override;
    void Sleep(unsigned ms) override;
    bool OperatorPresent() const override { return operatorPresent_; }

private:
    bool operatorPresent_;
};

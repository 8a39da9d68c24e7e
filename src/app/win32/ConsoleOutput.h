// Standard output and standard error of a run on the Windows console. Lines
// are queued and written by a thread of their own, so a log reader that is
// slow, stopped or gone never holds the run, its time limit or its cancel.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

class TConsoleOutput {
public:
    // `handle` stays the caller's. A console is switched to UTF-8, which the
    // lines are.
    explicit TConsoleOutput(HANDLE handle);
    ~TConsoleOutput();
    TConsoleOutput(const TConsoleOutput &) = delete;
    TConsoleOutput &operator=(const TConsoleOutput &) = delete;

    // Queues the bytes and returns at once.
    void Write(std::string bytes);
    // Waits up to `ms` for what is queued to be written, so that what goes
    // to the other stream next comes after it on a console both write to.
    void WaitWritten(unsigned ms);
    // Waits until everything queued is written, or until the reader has taken
    // nothing for `stallMs`; true when everything was written.
    bool Finish(unsigned stallMs);

private:
    void Run();

    const HANDLE handle_;
    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    bool writing_ = false;  // a write is under way
    bool cut_ = false;      // the reader went away: later lines are dropped
    bool stop_ = false;
    unsigned long long lastTaken_ = 0;  // GetTickCount64 when the reader last took bytes
    HANDLE thread_ = nullptr;  // a Win32 thread, so a write it cannot finish can be given up
};

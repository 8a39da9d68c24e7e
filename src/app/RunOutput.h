// Standard output and standard error of a run nobody watches. Lines are
// queued and written by a thread of their own, so a log reader that is slow,
// stopped or gone never holds the run, its time limit or its signals; a
// reader that went away (a closed pipe) does not kill the program either.
#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TOutputStream {
public:
    // `fd` stays open and owned by the caller.
    explicit TOutputStream(int fd);
    ~TOutputStream();
    TOutputStream(const TOutputStream &) = delete;
    TOutputStream &operator=(const TOutputStream &) = delete;

    // Queues the bytes and returns at once.
    void Write(QByteArray bytes);
    // Waits until everything queued is written, or until the reader has taken
    // nothing for `stallMs` (a reader that stopped reading; one stuck since
    // long before is given up at once), or is gone.
    // True when everything was written.
    bool Finish(int stallMs);
    // The reader went away (EPIPE or another write error): later lines are
    // dropped.
    bool Cut() const;

private:
    using Clock = std::chrono::steady_clock;
    void Run();

    const int fd_;
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<QByteArray> queue_;
    bool cut_ = false;
    Clock::time_point lastTaken_ = Clock::now();  // the reader last took bytes
    bool stop_ = false;
    std::thread thread_;
};

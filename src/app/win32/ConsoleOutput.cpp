/*
 * Writes queued strings to one handle from a thread of its own. Write adds to the queue under m_
 * and wakes Run, which takes one string at a time and unlocks for the blocking WriteFile, with
 * writing_ set so that waiters still count it as pending. A failed or short write sets cut_, and
 * later strings are dropped. Finish has to come before destruction if the output matters, since
 * Run leaves the queue unwritten once stop_ is set.
 */
#include "ConsoleOutput.h"

TConsoleOutput::TConsoleOutput(HANDLE handle) : handle_(handle) {
    DWORD mode = 0;
    if (handle_ != INVALID_HANDLE_VALUE && handle_ && GetConsoleMode(handle_, &mode))
        SetConsoleOutputCP(CP_UTF8);
    thread_ = CreateThread(
        nullptr, 0,
        [](void *self) -> DWORD {
            static_cast<TConsoleOutput *>(self)->Run();
            return 0;
        },
        this, 0, nullptr);
}

TConsoleOutput::~TConsoleOutput() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    if (!thread_)
        return;
    // A write the reader never takes is given up, so the program can end
    // (again, should the thread have come to its write only after the first).
    while (WaitForSingleObject(thread_, 50) == WAIT_TIMEOUT)
        CancelSynchronousIo(thread_);
    CloseHandle(thread_);
}

void TConsoleOutput::Write(std::string bytes) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cut_ || stop_)
            return;
        // Without this, idle time before this write would count as a stall and Finish could give
        // up at once.
        if (queue_.empty() && !writing_)
            lastTaken_ = GetTickCount64();  // the reader owes nothing yet
        queue_.push_back(std::move(bytes));
    }
    wake_.notify_all();
}

void TConsoleOutput::WaitWritten(unsigned ms) {
    std::unique_lock<std::mutex> lock(m_);
    drained_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return (queue_.empty() && !writing_) || cut_; });
}

bool TConsoleOutput::Finish(unsigned stallMs) {
    std::unique_lock<std::mutex> lock(m_);
    // Wakes at least every 50 ms to look at the clock, because a write that is stuck notifies
    // nobody.
    while ((!queue_.empty() || writing_) && !cut_ && GetTickCount64() - lastTaken_ < stallMs)
        drained_.wait_for(lock, std::chrono::milliseconds(50));
    const bool all = queue_.empty() && !writing_ && !cut_;
    stop_ = true;
    wake_.notify_all();
    return all;
}

void TConsoleOutput::Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty() || cut_ || stop_)
            return;
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        DWORD written = 0;
        const BOOL ok = WriteFile(handle_, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        lock.lock();
        writing_ = false;
        if (!ok || written != bytes.size()) {
            cut_ = true;  // a closed pipe, a handle that is none, or a write given up
            queue_.clear();
        } else {
            lastTaken_ = GetTickCount64();
        }
        drained_.notify_all();
    }
}

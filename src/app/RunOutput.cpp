#include "RunOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace {
// A pipe that says it has room takes at least this much without blocking.
constexpr size_t kAtomicWrite = PIPE_BUF;
// How often the writer looks whether it should give up on a stuck reader.
constexpr int kPollMs = 50;
}  // namespace

TOutputStream::TOutputStream(int fd) : fd_(fd), thread_([this] { Run(); }) {}

TOutputStream::~TOutputStream() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TOutputStream::Write(QByteArray bytes) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cut_ || stop_)
            return;
        if (queue_.empty())
            lastTaken_ = Clock::now();  // the reader owes nothing yet
        queue_.push_back(std::move(bytes));
    }
    wake_.notify_all();
}

bool TOutputStream::Cut() const {
    std::lock_guard<std::mutex> lock(m_);
    return cut_;
}

bool TOutputStream::Finish(int stallMs) {
    std::unique_lock<std::mutex> lock(m_);
    // A reader stuck since long before the end is given up at once; one that
    // is reading gets all the time it takes.
    while (!queue_.empty() && !cut_ && Clock::now() - lastTaken_ < std::chrono::milliseconds(stallMs))
        drained_.wait_for(lock, std::chrono::milliseconds(kPollMs));
    const bool all = queue_.empty() && !cut_;
    stop_ = true;
    wake_.notify_all();
    return all;
}

void TOutputStream::Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty() || cut_)
            return;  // stopping, with nothing left that can be written
        QByteArray &front = queue_.front();
        lock.unlock();
        // Write only what the reader has room for, so the thread never sits
        // in a write it cannot leave when the run is over.
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        ssize_t n = 0;
        int error = 0;
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
            n = ::write(fd_, front.constData(), std::min<size_t>(size_t(front.size()), kAtomicWrite));
            error = n < 0 ? errno : 0;
        } else if (ready > 0) {
            error = EPIPE;  // the reading end is closed
        }
        lock.lock();
        if (stop_ && ready == 0)
            return;  // given up on a reader that takes nothing
        if (error != 0 && error != EAGAIN && error != EINTR) {
            cut_ = true;
            queue_.clear();
        } else if (n > 0) {
            lastTaken_ = Clock::now();
            if (n == front.size())
                queue_.pop_front();
            else
                front.remove(0, n);
        }
        drained_.notify_all();
    }
}

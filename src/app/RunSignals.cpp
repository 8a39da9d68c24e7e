#include "RunSignals.h"

#include "UploadMain.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Polled this often while a request waits for the run to reach its Cancel.
constexpr int kRetryMs = 10;

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};

extern "C" void OnSignal(int signo) {
    if (g_signals.fetch_add(1) > 0) {
        // The second one: nobody wants to wait for the run to unwind.
        std::signal(signo, SIG_DFL);
        std::raise(signo);
        return;
    }
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

TRunCanceller::TRunCanceller(TForm1 &form) : form_(form) {
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (TryNow())
            retry_.stop();
    });
}

void TRunCanceller::Request() {
    if (requested_)
        return;
    requested_ = true;
    if (!TryNow())
        retry_.start();
}

bool TRunCanceller::TryNow() {
    // Idle with nothing under way: there is no run to cancel.
    if (form_.BitBtn2->Tag == 0)
        return !TBusyScope::Active();
    form_.BitBtn2Click(form_.BitBtn2);
    return true;
}

TSignalWatch::TSignalWatch() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("upload: signal pipe");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1)
            if (OnSignal)
                OnSignal(byte);
    });
    struct sigaction action {};
    action.sa_handler = ::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

TSignalWatch::~TSignalWatch() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

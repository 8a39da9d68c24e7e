#include "RunSignals.h"

#include "CancelSignals.h"
#include "Endings.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {
const int kSignals[] = {UPLOAD_CANCEL_SIGNALS};
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};

// The signals the caller set to be ignored (nohup's SIGHUP), as they stood
// when the program first looked, before any handler of its own: left ignored,
// never caught and never reset on the way out.
struct TIgnoredAtStart {
    sigset_t set;
    TIgnoredAtStart() {
        sigemptyset(&set);
        for (int signo : kSignals) {
            struct sigaction now {};
            if (sigaction(signo, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
                sigaddset(&set, signo);
        }
    }
};

bool IgnoredByTheCaller(int signo) {
    static const TIgnoredAtStart ignored;
    return sigismember(&ignored.set, signo) == 1;
}

// A gang view's run: a view that dies sends one SIGTERM for each of its
// threads as they go, and the first must be a cancel like any other.
std::atomic<bool> g_laterOnlyCancel{false};

extern "C" void OnSignal(int signo) {
    if (g_signals.fetch_add(1) > 0) {
        if (g_laterOnlyCancel)
            return;  // cancelled already; the view kills a run that does not end in time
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

// The pipe comes before any handler, so no handler ever runs without it.
void InstallSignalHandlers() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("upload: signal pipe");
        return;
    }
    struct sigaction action {};
    action.sa_handler = ::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP too: a dropped SSH session must not leave the device half-written.
    for (int signo : kSignals)
        if (!IgnoredByTheCaller(signo))
            sigaction(signo, &action, nullptr);
}

void CatchSignalsHeldSinceStart(const sigset_t &before) {
    InstallSignalHandlers();
    sigset_t release;
    sigemptyset(&release);
    for (int signo : kSignals)
        if (!sigismember(&before, signo))
            sigaddset(&release, signo);
    pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

TSignalWatch::TSignalWatch() {
    InstallSignalHandlers();
    if (g_pipe[0] < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1)
            if (OnSignal)
                OnSignal(byte);
    });
}

TSignalWatch::~TSignalWatch() {
    for (int signo : kSignals)
        if (!IgnoredByTheCaller(signo))
            std::signal(signo, SIG_DFL);
}

TSignalEnding::TSignalEnding(std::function<void(int)> onSignal) {
    watch_.OnSignal = [this, onSignal = std::move(onSignal)](int signo) {
        signalled_ = signo;
        if (onSignal)
            onSignal(signo);
    };
}

std::function<void(int)> CancelRunOnSignal(std::function<void(TEnding)> cancel, std::function<void()> then) {
    return [cancel = std::move(cancel), then = std::move(then)](int signo) {
        cancel(EndingOfSignal(signo));
        if (then)
            then();
    };
}

void LaterSignalsOnlyCancel() { g_laterOnlyCancel = true; }

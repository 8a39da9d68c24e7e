// Signals that end a run from outside the window (SIGHUP, SIGINT, SIGTERM,
// SIGQUIT).
// Whoever receives them cancels the run through its RequestCancel, which ends
// it exactly as a click on Cancel does.
#pragma once

#include "Endings.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>

// Catches the signals from here on and keeps them until a TSignalWatch
// delivers them, so that one that comes while the program is still starting
// cancels like any other.
void InstallSignalHandlers();
// The program's first step: catches the signals the starter held back from
// its first instant, then lets through those that were not held before it
// (`before`, the mask the process started with), so that one that came
// while the program loaded is caught now.
void CatchSignalsHeldSinceStart(const sigset_t &before);

// For a gang view's run: a signal after the first is a cancel too, not the
// end of the program (the view cancels and, if need be, kills its runs).
void LaterSignalsOnlyCancel();

// SIGHUP, SIGINT, SIGTERM and SIGQUIT, delivered to the window's thread when
// it next handles its messages (the main loop or a wait's pump), those that
// came before it was made included. A second signal ends the program at once,
// as the default action would have.
class TSignalWatch : public QObject {
public:
    TSignalWatch();
    ~TSignalWatch() override;
    TSignalWatch(const TSignalWatch &) = delete;
    TSignalWatch &operator=(const TSignalWatch &) = delete;

    std::function<void(int signal)> OnSignal;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

// How every front end meets a signal: `onSignal` runs (cancel the run, close
// the view) and the signal is remembered, so that the program's status can
// say which one ended it.
class TSignalEnding {
public:
    explicit TSignalEnding(std::function<void(int signal)> onSignal);
    // The program's status: 128 + the signal when one came, else `rc`.
    int ExitStatus(int rc) const { return signalled_ ? 128 + signalled_ : rc; }

private:
    TSignalWatch watch_;
    int signalled_ = 0;
};

// Cancels the run through `cancel` (a RequestCancel) as Cancel does, recording
// which signal did it, then runs `then` (the window ends the program, an
// unattended run just ends).
std::function<void(int signal)> CancelRunOnSignal(std::function<void(TEnding)> cancel, std::function<void()> then = {});

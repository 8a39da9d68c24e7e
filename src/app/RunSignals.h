// Signals that end a run from outside the window (SIGHUP, SIGINT, SIGTERM,
// SIGQUIT).
// Whoever receives them cancels the run through TForm1::RequestCancel, which
// ends it exactly as a click on Cancel does.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// Catches the signals from here on and keeps them until a TSignalWatch
// delivers them, so that one that comes while the program is still starting
// cancels like any other. The first thing the program does.
void InstallSignalHandlers();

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

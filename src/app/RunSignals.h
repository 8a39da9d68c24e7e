// Signals that end a run from outside the window (SIGHUP, SIGINT, SIGTERM).
// Whoever receives them cancels the run through TForm1::RequestCancel, which
// ends it exactly as a click on Cancel does.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// SIGHUP, SIGINT and SIGTERM, delivered to the window's thread when it next handles
// its messages (the main loop or a wait's pump). A second signal ends the
// program at once, as the default action would have.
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

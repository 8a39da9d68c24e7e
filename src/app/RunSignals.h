// Ways a run is ended from outside the window: SIGINT and SIGTERM, a time
// limit, a hang-up nobody is there to answer. Each ends the run exactly as a
// click on Cancel does, so the port is closed and the run unwinds at its next
// wait.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

class TForm1;

// Presses Cancel for the operator: at once while a run is going, or as soon
// as one is (a request during the preparation or the port's open waits for
// the button to turn into Cancel rather than start a second run).
class TRunCanceller : public QObject {
public:
    explicit TRunCanceller(TForm1 &form);
    void Request();
    bool Requested() const { return requested_; }

private:
    bool TryNow();

    TForm1 &form_;
    bool requested_ = false;
    QTimer retry_;
};

// SIGINT and SIGTERM, delivered to the window's thread when it next handles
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

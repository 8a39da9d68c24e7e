#include "Waiting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// A short pause between looks: a child process or a worker thread gets the
// core, and a look that reads a file or asks a database is not run in a spin.
constexpr int kPauseMs = 2;
// How long one look may spend on the events that piled up.
constexpr int kEventsMs = 10;

bool Poll(const std::function<bool()> &done, int limitMs, bool pump) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        if (pump)
            QCoreApplication::processEvents(QEventLoop::AllEvents, kEventsMs);
        QThread::msleep(kPauseMs);
    }
    return true;
}

}  // namespace

bool PumpUntil(const std::function<bool()> &done, int limitMs) { return Poll(done, limitMs, true); }

void PumpFor(int ms) { Poll([] { return false; }, ms, true); }

bool WaitWithoutEvents(const std::function<bool()> &done, int limitMs) { return Poll(done, limitMs, false); }

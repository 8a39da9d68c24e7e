#include "Toolkit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

TApplicationFacade Application;

namespace {
TQtPlatform &QtPlatform() {
    static TQtPlatform platform;
    return platform;
}
TPlatform *current = nullptr;
int busyDepth = 0;
TShowBox boxes = nullptr;
}  // namespace

void ShowBoxesWith(TShowBox show) { boxes = show; }

TPlatform &Platform() { return current ? *current : QtPlatform(); }

TPlatform *SetPlatform(TPlatform *p) {
    TPlatform *old = current;
    current = p;
    return old;
}

TBusyScope::TBusyScope() { ++busyDepth; }

TBusyScope::~TBusyScope() {
    if (--busyDepth == 0)
        Platform().ControlBackInMainLoop();
}

bool TBusyScope::Active() { return busyDepth > 0; }

void TQtPlatform::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TQtPlatform::Sleep(unsigned ms) { QThread::msleep(ms); }

unsigned TQtPlatform::PumpUntil(unsigned ms, const std::function<bool()> &changed) {
    QElapsedTimer since;
    since.start();
    // What came while the wait looked is handed over first: it may be the answer.
    ProcessMessages();
    if (!changed()) {
        // The bound is a timer on this thread, so it ends the wait for events as a post does.
        bool due = false;
        QTimer bound;
        bound.setSingleShot(true);
        bound.setTimerType(Qt::PreciseTimer);
        QObject::connect(&bound, &QTimer::timeout, [&due] { due = true; });
        bound.start(static_cast<int>(ms));
        // Messages that change nothing the wait looks at (a repaint, another
        // timer) put it back to sleep until the bound.
        while (!due && !changed())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return static_cast<unsigned>((since.nsecsElapsed() + 500000) / 1000000);
}

void TQtPlatform::ShowMessage(const QString &text) {
    // The box's own loop still delivers the port's data; the busy scope keeps
    // a request to end from tearing that loop down under the run.
    TBusyScope busy;
    if (boxes)
        boxes(text);
}

void TQtPlatform::Terminate() {
    terminate_ = true;
    if (!TBusyScope::Active())
        ControlBackInMainLoop();
}

void TQtPlatform::ControlBackInMainLoop() {
    if (!terminate_ || !QCoreApplication::instance())
        return;
    // Queued, so the quit lands in the main loop after the handler unwinds.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        if (!TBusyScope::Active())
            QCoreApplication::quit();
    });
}

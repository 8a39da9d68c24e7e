#include "Toolkit.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>

TApplicationFacade Application;

namespace {
TQtPlatform &QtPlatform() {
    static TQtPlatform platform;
    return platform;
}
TPlatform *current = nullptr;
int busyDepth = 0;
}  // namespace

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

void TQtPlatform::ShowMessage(const QString &text) {
    // The box's own loop still delivers the port's data; the busy scope keeps
    // a request to end from tearing that loop down under the run.
    TBusyScope busy;
    QWidget *owner = QApplication::activeWindow();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!owner && w->isVisible())
            owner = w;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, owner);
    box.exec();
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

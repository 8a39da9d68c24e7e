// The thin stand-in for the old window toolkit: the few operations the upload
// logic needs from it (message pump, sleep, message box, request to end), kept
// behind one replaceable object so protocol tests can run on a virtual clock.
#pragma once

#include "Object.h"
#include "RunTypes.h"

#include <QString>

#include <functional>

// What the upload logic asks of the platform. The real one pumps Qt's queue,
// sleeps for real and shows modal boxes; tests put a scripted one in its place.
// It is the pacing every run is given (the pump and the sleeps of its waits).
class TPlatform : public TRunPacing {
public:
    // A modal box with the text and an OK button; returns once it is closed.
    virtual void ShowMessage(const QString &text) = 0;
    // Ask the program to end once control is back in the main loop.
    virtual void Terminate() = 0;
    // The last busy scope has ended: control is on its way back to the main loop.
    virtual void ControlBackInMainLoop() {}
};

// The platform in force; a Qt-backed one unless a test installed its own.
TPlatform &Platform();
// Installs `p` (nullptr restores the previous default); returns the old one.
TPlatform *SetPlatform(TPlatform *p);

inline void Sleep(unsigned ms) { Platform().Sleep(ms); }
inline void ShowMessage(const QString &text) { Platform().ShowMessage(text); }

// `Application->ProcessMessages()` and `Application->Terminate()`, as the
// window code has always spelled them.
struct TApplicationFacade {
    void ProcessMessages() { Platform().ProcessMessages(); }
    void Terminate() { Platform().Terminate(); }
    TApplicationFacade *operator->() { return this; }
};
extern TApplicationFacade Application;

// Marks code that runs inside an event handler which may pump (a click, a
// message box). While any is active a request to end waits, so a run in
// progress, and the boxes it shows, go on until the run is over.
class TBusyScope {
public:
    TBusyScope();
    ~TBusyScope();
    TBusyScope(const TBusyScope &) = delete;
    TBusyScope &operator=(const TBusyScope &) = delete;
    static bool Active();
};

// How the Qt-backed platform shows a box: the window's controls
// (Widgets.cpp) put their modal box here, so that the platform itself needs
// no more of Qt than its event loop; without them a box shows nothing.
using TShowBox = void (*)(const QString &text);
void ShowBoxesWith(TShowBox show);

// The Qt-backed platform.
class TQtPlatform : public TPlatform {
public:
    void ProcessMessages() override;
    void Sleep(unsigned ms) override;
    // Sleeps in Qt's own wait for events, which every post to this thread
    // ends: a chunk the serial component received, a signal, a time limit, a
    // click.
    unsigned PumpUntil(unsigned ms, const std::function<bool()> &changed) override;
    bool WakesOnMessages() const override { return true; }
    void ShowMessage(const QString &text) override;
    void Terminate() override;
    bool TerminateRequested() const { return terminate_; }
    // Ends the program if it was asked to.
    void ControlBackInMainLoop() override;

private:
    bool terminate_ = false;
};

// The platform of a run nobody watches: the pump and the sleeps are Qt's, but
// a message box is closed the moment it opens, its text handed to OnMessage,
// and nobody is there to press Cancel. A request to end asks nothing more:
// the program ends when its one run does.
class TBatchPlatform : public TQtPlatform {
public:
    std::function<void(const QString &text)> OnMessage;

    void ShowMessage(const QString &text) override {
        if (OnMessage)
            OnMessage(text);
    }
    void Terminate() override {}
    bool OperatorPresent() const override { return false; }
};

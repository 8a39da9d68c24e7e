// The window on the virtual clock: the scripted device talks to the window,
// which makes an engine for each Start; clicks go to its button.
#pragma once

#include "FakeRig.h"
#include "UploadMain.h"

#include <memory>

struct WindowRig : Rig {
    WindowRig() {
        // The window makes its own engine, one per Start, listening in the rooms' place.
        form = std::make_unique<TForm1>(&device);
        // Every value the gauge is set to counts, even one replaced before the
        // next pump: success sets 100 and the window 0 with nothing in between.
        QObject::connect(form->gaugePercent, &TGauge::progressChanged, [this] { NoteGauge(); });
    }
    ~WindowRig() override { form.reset(); }

    void Click() override {
        clicks.push_back(now);
        form->BitBtn2Click(form->BitBtn2);
    }
    QStringList Log() const override { return form->Memo1->Lines(); }
    int Gauge() const override { return form->gaugePercent->Progress(); }
    bool RunStopped() override { return !form->Run() || form->Run()->Stopped(); }
    void StopRunaway() override { form->Run()->Cancel(TEnding::Cancelled); }
    // The run going on, or the last one.
    TUploadEngine &Run() { return *form->Run(); }

    std::unique_ptr<TForm1> form;
};

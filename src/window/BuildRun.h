// One way to make a run, for every front end and the end-to-end tests: the
// serial component at 115200 bit/s 8N1, the window made as always (shown or
// not), the cadence and the chosen port, on the platform the front end brings.
// The front ends then differ only in their platform and in how they show the
// run.
#pragma once

#include "Comm32.h"
#include "UploadMain.h"

#include <memory>

struct TRunSettings {
    int pollMs = ::kDefaultPollMs;
    int select = 0;  // the list's index: COM1
    // The toolkit platform the run uses while it lives (the window's own when
    // none is given); the previous one comes back when the run goes.
    TPlatform *platform = nullptr;
};

class TBuiltRun {
public:
    explicit TBuiltRun(const TRunSettings &settings);
    ~TBuiltRun();
    TBuiltRun(const TBuiltRun &) = delete;
    TBuiltRun &operator=(const TBuiltRun &) = delete;

    TForm1 &Form() { return *form_; }
    const TForm1 &Form() const { return *form_; }
    TComm32 &Line() { return line_; }
    const TComm32 &Line() const { return line_; }

private:
    TPlatform *previous_ = nullptr;
    bool platformSet_ = false;
    TComm32 line_;
    // 4 MiB of buffers: on the heap, and gone before the line it talks to.
    std::unique_ptr<TForm1> form_;
};

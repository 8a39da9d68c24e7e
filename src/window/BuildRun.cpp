/*
 * Sets the platform before the form is built on the line, and unwinds in reverse: form, line, then
 * the platform that was there before.
 */
#include "BuildRun.h"

TBuiltRun::TBuiltRun(const TRunSettings &settings) {
    if (settings.platform) {
        previous_ = SetPlatform(settings.platform);
        platformSet_ = true;
    }
    SetLoaderLine(line_);
    form_ = std::make_unique<TForm1>(&line_);
    form_->PollMs = settings.pollMs;
    form_->cbSerialPort->SetItemIndex(settings.select);
}

TBuiltRun::~TBuiltRun() {
    form_.reset();
    line_.Close();
    if (platformSet_)
        SetPlatform(previous_);
}

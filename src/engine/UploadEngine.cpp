// One run from start to end: the image, the port's open, the session with the
// loader, the last bytes out and the close.
#include "UploadEngine.h"

#include <cstdio>
#include <exception>

TUploadEngine::TUploadEngine(TCommPort &port, TRunObserver &observer, TRunPacing &pacing)
    : port_(port), observer_(observer), control_(port, observer), exchange_(port, pacing, control_),
      transfer_(exchange_, control_, pacing, observer), session_(exchange_, transfer_, control_, pacing),
      image_(control_, observer) {}

TUploadEngine::~TUploadEngine() {
    if (listening_) {
        port_.OnReceiveData = nullptr;
        port_.OnRequestHangup = nullptr;
    }
}

void TUploadEngine::Listen() {
    listening_ = true;
    port_.OnReceiveData = [this](const uint8_t *Buffer, uint16_t BufferLength) { ReceiveData(Buffer, BufferLength); };
    port_.OnRequestHangup = [this](TObject *) { LineHungUp(); };
}

TRunEnd TUploadEngine::Run(const TPortChoice &port) {
    control_.Begin();
    opened_ = false;
    exchange_.Begin();
    transfer_.Reset();
    try {
        RunSteps(port);
    } catch (const std::exception &e) {
        // The box keeps its fixed text; the cause goes to standard error.
        std::fprintf(stderr, "upload: %s\n", e.what());
        control_.Report(TEnding::SerialCheck);
    } catch (...) {
        std::fprintf(stderr, "upload: unknown error\n");
        control_.Report(TEnding::SerialCheck);
    }
    control_.Finish();
    return control_.End();
}

std::string TUploadEngine::Doing() const {
    if (!opened_)
        return "before the port opened";
    const TBlockProgress &blocks = transfer_.Blocks();
    switch (session_.Awaited().step) {
    case TWrongReply::TStep::None: return "waiting for the greeting (BABO)";
    case TWrongReply::TStep::Nono: return "waiting for the reply to NONO";
    case TWrongReply::TStep::Daco: return "waiting for the reply to DACO";
    case TWrongReply::TStep::Length:
        if (blocks.block > 0)
            return "waiting for the sum of block " + std::to_string(blocks.block) + " of " +
                   std::to_string(blocks.blocks);
        return "waiting for the length's reply";
    case TWrongReply::TStep::Block:
        return "waiting for the sum of block " + std::to_string(session_.Awaited().block);
    case TWrongReply::TStep::Checksum: return "waiting for the device's checksum";
    case TWrongReply::TStep::End: return "waiting for the flash write (END)";
    }
    return {};
}

void TUploadEngine::RunSteps(const TPortChoice &port) {
    if (control_.TakeCancelRequest())
        return;
    if (!image_.PrepareImage())
        return;

    exchange_.ResetRing();
    port_.PortText = port.name;
    port_.Device = port.device;
    port_.ReaderCadenceMs = exchange_.PollMs();
    if (!port_.Open()) {
        // The box keeps its text; the log says which device and why, for
        // an operator who started us from the menu and sees no terminal.
        if (!port_.LastOpenError.empty())
            control_.Log(port_.LastOpenError);
        control_.Report(TEnding::Port);
        return;
    }
    // The open pumps: a cancel that came meanwhile ends the run before a
    // single byte goes out.
    if (control_.TakeCancelRequest()) {
        port_.Close();
        return;
    }
    opened_ = true;
    control_.StartSending();

    session_.UploadImage(image_.CompBuf(), image_.CompSize());

    // A run that ended by itself lets its last words ("ERR " after a
    // checksum mismatch) reach the line; a cancelled one closed already.
    // Cancel still works meanwhile: a Cancel, a signal or a time limit closes
    // the port and ends the wait at once.
    if (port_.IsOpen())
        port_.Drain();
    control_.StopSending();
}

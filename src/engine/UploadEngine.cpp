// One run from start to end: the image, the port's open, the session with the
// loader, the last bytes out and the close.
#include "UploadEngine.h"

#include "ImageFiles.h"
#include "LZSSDLL.h"

#include <sys/file.h>

#include <cstdio>
#include <exception>

TUploadEngine::TUploadEngine(TCommPort &port, TRunObserver &observer)
    : Compress(LzssCompress), ImageLock(::flock), port_(port), observer_(observer) {}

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
    End = {};
    endedByCancel_ = false;
    LineDropped = false;
    Blocks = {};
    StopFlag = 0;
    try {
        RunSteps(port);
    } catch (const std::exception &e) {
        // The box keeps its fixed text; the cause goes to standard error.
        std::fprintf(stderr, "upload: %s\n", e.what());
        Report(TEnding::SerialCheck);
    } catch (...) {
        std::fprintf(stderr, "upload: unknown error\n");
        Report(TEnding::SerialCheck);
    }
    sending_ = false;
    return End;
}

void TUploadEngine::RunSteps(const TPortChoice &port) {
    if (TakeCancelRequest())
        return;
    if (!PrepareImage())
        return;

    Rx.Reset();
    port_.PortText = port.name;
    port_.Device = port.device;
    port_.ReaderCadenceMs = PollMs;
    if (!port_.Open()) {
        // The box keeps its text; the log says which device and why, for
        // an operator who started us from the menu and sees no terminal.
        if (!port_.LastOpenError.isEmpty())
            Log(port_.LastOpenError);
        Report(TEnding::Port);
        return;
    }
    // The open pumps: a cancel that came meanwhile ends the run before a
    // single byte goes out.
    if (TakeCancelRequest()) {
        port_.Close();
        return;
    }
    sending_ = true;
    observer_.Sending();

    UploadImage();

    // A run that ended by itself lets its last words ("ERR " after a
    // checksum mismatch) reach the line; a cancelled one closed already.
    // Cancel still works meanwhile: a Cancel, a signal or a time limit closes
    // the port and ends the wait at once.
    if (port_.IsOpen())
        port_.Drain();
    StopSending();
}

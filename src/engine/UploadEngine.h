// TUploadEngine: one upload run, from simple.dat to the device's flash write.
// It composes the rooms that own the run's state, one of each for the run:
// run control (the stop and the first ending), the serial exchange (the
// receive ring), the block transfer, the loader session and the prepared
// image. It talks to the device through a TCommPort, passes time through
// the TRunPacing its front end gives it, tells a TRunObserver what happens,
// and its run returns how it ended. The window, --batch and the benchmarks
// are its front ends.
#pragma once

#include "BlockTransfer.h"
#include "CommPort.h"
#include "FirmwareImage.h"
#include "LoaderSession.h"
#include "RunControl.h"
#include "RunTypes.h"
#include "SerialExchange.h"

#include <cstdint>

class TUploadEngine {
public:
    // All three outlive the engine.
    TUploadEngine(TCommPort &port, TRunObserver &observer, TRunPacing &pacing);
    ~TUploadEngine();
    TUploadEngine(const TUploadEngine &) = delete;
    TUploadEngine &operator=(const TUploadEngine &) = delete;

    // What the run is made with: its cadence (see TSerialExchange) and, for
    // tests, its compressor and the image's lock.
    void SetPollMs(int ms) { exchange_.SetPollMs(ms); }
    void SetCompressor(TCompressFunction compress) { image_.SetCompressor(compress); }
    void SetImageLock(TLockFunction lock) { image_.SetImageLock(lock); }

    // The whole run on `port`: simple.dat and the image, the port's open, the
    // session with the loader, the last bytes out and the close. Passes time
    // through its pacing while it waits; returns how it ended.
    TRunEnd Run(const TPortChoice &port);

    // Has the port's received chunks and hang-ups come here (a front end
    // with handlers of its own passes them on instead).
    void Listen();
    // A chunk the port received; the receive log shows it line by line.
    void ReceiveData(const uint8_t *Buffer, uint16_t BufferLength) { exchange_.ReceiveData(Buffer, BufferLength); }
    // The line dropped: no more bytes will come; a box says so. The run goes
    // on: an answer that arrived before the drop is still read; only a wait
    // for bytes that can no longer come ends it.
    void LineHungUp() { exchange_.LineHungUp(); }

    // Cancel: the run stops sending now, records `why` (the first ending
    // stands) and unwinds at its next pause.
    void Cancel(TEnding why) { control_.Cancel(why); }
    // Cancels for someone who is not at the button (see TRunControl).
    void RequestCancel(TEnding why) { control_.RequestCancel(why); }
    // The port is open and the upload under way.
    bool IsSending() const { return control_.IsSending(); }
    // Stopped: the run sends nothing more.
    bool Stopped() const { return control_.Stopped(); }

    // Where the run is, for its front ends.
    const TBlockProgress &Blocks() const { return transfer_.Blocks(); }
    int GaugeValue() const { return control_.GaugeValue(); }
    const TRunEnd &End() const { return control_.End(); }
    // What the run was doing when it stopped (or is doing), in words: "before
    // the port opened", "waiting for the greeting", "waiting for the sum of
    // block 125 of 125", ...
    std::string Doing() const;

private:
    // Reads, opens and talks; Run's body, whose I/O errors Run catches.
    void RunSteps(const TPortChoice &port);

    TCommPort &port_;
    TRunObserver &observer_;
    TRunControl control_;
    TSerialExchange exchange_;
    TBlockTransfer transfer_;
    TLoaderSession session_;
    TFirmwareImage image_;
    bool listening_ = false;
    bool opened_ = false;  // this run had its port and began to send
};

// The loader session: one upload across the line, from the wake-up to the
// flash write: greeting, the two agreements, the length, the blocks, the
// checksum and the wait for "END ".
#pragma once

#include "BlockTransfer.h"
#include "RunControl.h"
#include "RunTypes.h"
#include "SerialExchange.h"

#include <cstdint>
#include <string>

class TLoaderSession {
public:
    // All four outlive the session.
    TLoaderSession(TSerialExchange &exchange, TBlockTransfer &transfer, TRunControl &control, TRunPacing &pacing);
    TLoaderSession(const TLoaderSession &) = delete;
    TLoaderSession &operator=(const TLoaderSession &) = delete;

    // Uploads the CompSize compressed bytes at CompBuf (whole blocks, see
    // SendBlocks); true when the device wrote its flash. However it ends, the
    // ending is recorded with the run's control.
    bool UploadImage(const uint8_t *CompBuf, int32_t CompSize);
    // The answer the session waits for (or last waited for): no step before
    // its greeting; the length's through the blocks, which the transfer counts.
    const TWrongReply &Awaited() const { return awaiting_; }

private:
    // The answer the run waits for next: the step a wrong or lost reply ends it at.
    void Awaiting(TWrongReply::TStep step, const std::string &expected, int block = 0);
    // After every read of the run: true when it ends here, cancelled (nothing
    // said) or with its answer lost to a full ring (reported at `awaited`).
    bool RunStopped(TRead read, const TWrongReply &awaited);
    bool RunStopped(TRead read) { return RunStopped(read, awaiting_); }
    // Ends the run on a reply it did not expect, naming the step and the reply.
    bool WrongReply(TEnding ending, const char *expected, const TToken &got);
    void Log(const std::string &line) { control_.Log(line); }
    void Sleep(unsigned ms) { Application->Sleep(ms); }

    TSerialExchange &exchange_;
    TBlockTransfer &transfer_;
    TRunControl &control_;
    TRunPacing *const Application;  // the run's pump and clock
    TWrongReply awaiting_;          // the answer waited for; no bytes yet
};

// The block transfer: the compressed image in numbered 3500-byte blocks,
// one outstanding at a time, each answered by the device's four-digit sum or
// "ERR " and sent again on error; and the whole image's checksum (CheckSum).
#pragma once

#include "RunControl.h"
#include "RunTypes.h"
#include "SerialExchange.h"

#include <cstdint>

// How the block loop ended: every block accepted, the run stopped, or a
// block's answer lost (`awaited` says which, for the run's ending).
struct TBlocksSent {
    TRead read = TRead::Answer;
    TWrongReply awaited;
};

class TBlockTransfer {
public:
    // All four outlive the transfer.
    TBlockTransfer(TSerialExchange &exchange, TRunControl &control, TRunPacing &pacing, TRunObserver &observer);
    TBlockTransfer(const TBlockTransfer &) = delete;
    TBlockTransfer &operator=(const TBlockTransfer &) = delete;

    // A new run: no block sent yet.
    void Reset() { blocks_ = {}; }
    // Sends the CompSize bytes at CompBuf in whole blocks cut from it: the
    // last one runs on past CompSize (the buffer's zeros, as the loader has
    // always taken it), so CompBuf holds CompSize rounded up to a block.
    TBlocksSent SendBlocks(const uint8_t *CompBuf, int32_t CompSize);
    // The sum of the CompSize bytes at CompBuf, as CheckSum.
    void ComputeChecksum(const uint8_t *CompBuf, int32_t CompSize);
    int32_t CheckSum() const { return checkSum_; }
    // Where the block loop is.
    const TBlockProgress &Blocks() const { return blocks_; }

private:
    TSerialExchange &exchange_;
    TRunControl &control_;
    TRunPacing *const Application;  // the run's pump
    TRunObserver &observer_;
    TBlockProgress blocks_;
    int32_t checkSum_ = 0;
};

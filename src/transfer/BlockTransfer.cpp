// The compressed image in numbered blocks, one outstanding at a time, each
// answered by the device's four-digit sum or "ERR " and sent again on error.
#include "BlockTransfer.h"

#include <algorithm>
#include <cstdio>

namespace {
// The remainder is at most 9999, so a block's sum always fits four digits.
constexpr int32_t kBlockSumModulus = 10000;
constexpr int kGaugeSpan = 90;

TToken FourDigits(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4d", value);
    return text;
}
}  // namespace

TBlockTransfer::TBlockTransfer(TSerialExchange &exchange, TRunControl &control, TRunPacing &pacing,
                               TRunObserver &observer)
    : exchange_(exchange), control_(control), Application(&pacing), observer_(observer) {}

TBlocksSent TBlockTransfer::SendBlocks(const uint8_t *CompBuf, int32_t CompSize) {
    // Rounds up: 7001 bytes make three blocks of 3500. With a size of 0 the loop is skipped and
    // the gauge goes straight to its span.
    const int32_t count = (CompSize + (kBlockSize - 1)) / kBlockSize;
    int32_t index = 0;
    const auto moved = [&](int32_t block, int64_t accepted) {
        blocks_ = {block, count, std::min<int64_t>(accepted, CompSize), CompSize};
        observer_.BlocksMoved(blocks_);
    };
    while (index < count) {
        const uint8_t *block = CompBuf + static_cast<size_t>(index) * kBlockSize;
        exchange_.SendToken(FourDigits(index));
        exchange_.SendData(block, kBlockSize);
        // Names the block now on its way, counted from 1, but counts only bytes of blocks already
        // accepted.
        moved(index + 1, int64_t(index) * kBlockSize);
        // With two of four blocks accepted the gauge shows 45.
        control_.SetGauge(static_cast<int>(static_cast<double>(index) / count * kGaugeSpan));
        Application->ProcessMessages();
        // The pump may have run the handler that stops the run, so this is tested before waiting;
        // the wait for the reply needs its own test.
        if (control_.Stopped())
            return {TRead::Stopped, {}};

        int32_t sum = 0;
        // Covers the full block, including the bytes past CompSize in the last one, because those
        // were sent too.
        for (int32_t i = 0; i < kBlockSize; ++i)
            sum += block[i];
        sum %= kBlockSumModulus;

        const TWrongReply awaited{TWrongReply::TStep::Block, index + 1, FourDigits(sum), {}};
        const TTokenRead reply = exchange_.ReadToken();
        if (control_.Stopped())
            return {TRead::Stopped, {}};
        if (reply.read != TRead::Answer)
            return {reply.read, awaited};  // a lost answer ends the run in the handshake
        if (reply.token == TokenTable[tkERR]) {
            control_.Log("Packet " + std::to_string(index) + " TRANSFER ERROR");
        } else if (reply.token == FourDigits(sum)) {
            // Only a matching sum advances. The other branches leave index alone, so the next pass
            // sends the same block again, with no limit on repeats.
            ++index;
        } else {
            control_.Log("Packet " + std::to_string(index) + " CHECK SUM ERROR");
        }
    }
    moved(count, CompSize);
    control_.SetGauge(kGaugeSpan);
    Application->ProcessMessages();
    return {TRead::Answer, {}};
}

// Unlike the block sums, this one stops at CompSize and is not reduced by the modulus.
void TBlockTransfer::ComputeChecksum(const uint8_t *CompBuf, int32_t CompSize) {
    int32_t sum = 0;
    for (int32_t i = 0; i < CompSize; ++i)
        sum += CompBuf[i];
    checkSum_ = sum;
}

// The compressed image in numbered blocks, one outstanding at a time, each
// answered by the device's four-digit sum or "ERR " and sent again on error.
#include "UploadEngine.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int32_t kBlockSumModulus = 10000;
constexpr int kGaugeSpan = 90;

// Pads with zeros, so 7 becomes 0007; used for both block numbers and sums.
TToken FourDigits(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4d", value);
    return text;
}
}  // namespace

// Returns nothing about the outcome: after an early return, StopFlag and Rx.Overflow tell whether
// the run was stopped or an answer was lost.
void TUploadEngine::SendBlocks() {
    // 3500 bytes give one block and 3501 give two.
    const int32_t count = (CompSize + (kBlockSize - 1)) / kBlockSize;
    int32_t index = 0;
    TToken reply;
    const auto moved = [&](int32_t block, int64_t accepted) {
        Blocks = {block, count, std::min<int64_t>(accepted, CompSize), CompSize};
        observer_.BlocksMoved(Blocks);
    };
    while (index < count) {
        const uint8_t *block = CompBuf + static_cast<size_t>(index) * kBlockSize;
        SendToken(FourDigits(index));
        port_.Write(block, kBlockSize);
        moved(index + 1, int64_t(index) * kBlockSize);
        SetGauge(static_cast<int>(static_cast<double>(index) / count * kGaugeSpan));
        Application->ProcessMessages();
        if (StopFlag == 1)
            return;

        int32_t sum = 0;
        for (int32_t i = 0; i < kBlockSize; ++i)
            sum += block[i];
        sum %= kBlockSumModulus;

        // The expected answer is noted before the read, so it is already on record if no reply
        // comes. The block number here counts from 1, whereas the log lines count from 0.
        Awaiting(TWrongReply::TStep::Block, QString::fromStdString(FourDigits(sum)), index + 1);
        ReadToken(reply);
        // Tested before the comparison, so a lost answer is not logged as a checksum error and
        // sent again.
        if (StopFlag == 1 || Rx.Overflow == 1)
            return;  // a lost answer ends the run in the handshake
        if (reply == TokenTable[tkERR]) {
            Log(QStringLiteral("Packet %1 TRANSFER ERROR").arg(index));
        } else if (reply == FourDigits(sum)) {
            ++index;
        } else {
            Log(QStringLiteral("Packet %1 CHECK SUM ERROR").arg(index));
        }
    }
    moved(count, CompSize);
    SetGauge(kGaugeSpan);
    Application->ProcessMessages();
}

// Adds up the image's own bytes only, without the last block's tail.
void TUploadEngine::ComputeChecksum() {
    int32_t sum = 0;
    for (int32_t i = 0; i < CompSize; ++i)
        sum += CompBuf[i];
    CheckSum = sum;
}

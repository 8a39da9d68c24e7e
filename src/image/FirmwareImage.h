// The prepared image: simple.dat names it; it is read whole, its size checked,
// the front end's verdict taken (a refusal, or the board's number written in)
// and it is compressed. It holds the image (ImageBuf), the compressed bytes
// (CompBuf, CompSize) and the name, or the run ends with the refusal.
#pragma once

#include "ImageFiles.h"
#include "RunControl.h"
#include "RunTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The compressor entry point; LzssCompress unless a test puts another in.
using TCompressFunction = int32_t (*)(const uint8_t *source, int32_t sourceLength, uint8_t *destination,
                                      int32_t *destinationLength);

class TFirmwareImage {
public:
    static constexpr int kBufferSize = 2097153;
    // 599 whole blocks fit in CompBuf.
    static constexpr int32_t kMaxCompSize = (kBufferSize / kBlockSize) * kBlockSize;

    // Both outlive the image. The buffers start zero-filled.
    TFirmwareImage(TRunControl &control, TRunObserver &observer);
    TFirmwareImage(const TFirmwareImage &) = delete;
    TFirmwareImage &operator=(const TFirmwareImage &) = delete;

    void SetCompressor(TCompressFunction compress) { compress_ = compress; }
    void SetImageLock(TLockFunction lock) { lock_ = lock; }

    // Reads simple.dat in the current folder and the image it names, checks
    // it, hands it to the observer and compresses it into CompBuf. False,
    // the refusal recorded and shown, when there is nothing to send; an I/O
    // error passes out (EInOutError), its ending recorded.
    bool PrepareImage();

    // simple.dat's first line, as the operator wrote it.
    const std::string &Name() const { return name_; }
    const uint8_t *CompBuf() const { return compBuf_.data(); }
    int32_t CompSize() const { return compSize_; }

private:
    bool PrepareImageFiles();

    TRunControl &control_;
    TRunObserver &observer_;
    TCompressFunction compress_;
    TLockFunction lock_;
    std::vector<uint8_t> imageBuf_;
    std::vector<uint8_t> compBuf_;
    int32_t compSize_ = 0;
    std::string name_;
};

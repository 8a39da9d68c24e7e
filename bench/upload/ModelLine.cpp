/*
 * Simulates a serial line in virtual time. Write feeds the device byte by byte and queues its
 * answers with their arrival times; ProcessMessages delivers those already due. Neither moves the
 * clock: Sleep does. Each direction remembers when it is next free, so bytes queue behind one
 * another while the two directions overlap.
 */
#include "ModelLine.h"

#include <algorithm>
#include <vector>

ModelLine::ModelLine(long baud, double flashDelayMs)
    : byteNs_(10 * 1e9 / double(baud)), flashDelayNs_(flashDelayMs * 1e6) {}

bool ModelLine::Open() {
    open_ = true;
    return true;
}

bool ModelLine::Write(const void *data, uint16_t length) {
    if (!open_)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (uint16_t i = 0; i < length; ++i) {
        // At 115200 baud a byte takes about 86,806 ns; two written at time 0 arrive at 86,806 and
        // 173,611.
        toDeviceFreeNs_ = std::max(nowNs_, toDeviceFreeNs_) + byteNs_;
        ++bytesToDevice_;
        Answer(device_.feed(bytes + i, 1), toDeviceFreeNs_);
        if (device_.state() == simloader::LoaderDevice::State::FlashPending && !flashDoneNs_)
            flashDoneNs_ = toDeviceFreeNs_ + flashDelayNs_;
    }
    return true;
}

void ModelLine::ProcessMessages() {
    if (flashDoneNs_ && *flashDoneNs_ <= nowNs_) {
        // The answer leaves at the flash's own end, not at this later poll.
        const double done = *flashDoneNs_;
        flashDoneNs_.reset();
        Answer(device_.flashDone(true), done);
    }
    std::vector<uint8_t> chunk;
    while (!toHost_.empty() && toHost_.front().first <= nowNs_) {
        chunk.push_back(toHost_.front().second);
        toHost_.pop_front();
    }
    if (!chunk.empty() && OnReceiveData)
        OnReceiveData(chunk.data(), static_cast<uint16_t>(chunk.size()));
}

void ModelLine::Answer(simloader::LoaderOutput &&out, double fromNs) {
    for (uint8_t b : out.bytes) {
        toHostFreeNs_ = std::max(fromNs, toHostFreeNs_) + byteNs_;
        ++bytesToHost_;
        toHost_.emplace_back(toHostFreeNs_, b);
    }
}

// The floor a whole upload cannot go below: the real window code on a virtual
// clock, as a host whose own code costs nothing, against the loader's state
// machine behind a line that carries every byte in its time at the given
// speed (10 bits a byte), both ways. Only the protocol's own pauses and polls
// remain: a reply counts from the moment its last byte would have arrived.
#pragma once

#include "CommPort.h"
#include "LoaderDevice.h"
#include "Toolkit.h"

#include <QStringList>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

class ModelLine : public TCommPort, public TPlatform {
public:
    ModelLine(long baud, double flashDelayMs);

    // The line.
    bool Open() override;
    void Close() override { open_ = false; }
    void Drain() override {}
    bool IsOpen() const override { return open_; }
    bool Write(const void *data, uint16_t length) override;

    // The host's platform: a pump that hands over what has arrived by now,
    // sleeps that only move the clock.
    void ProcessMessages() override;
    void Sleep(unsigned ms) override { nowNs_ += ms * 1e6; }
    void ShowMessage(const QString &text) override { boxes << text; }
    void Terminate() override {}

    double NowMs() const { return nowNs_ / 1e6; }
    uint64_t BytesToDevice() const { return bytesToDevice_; }
    uint64_t BytesToHost() const { return bytesToHost_; }
    QStringList boxes;

private:
    // Queues the device's answer, leaving no earlier than `fromNs`.
    void Answer(simloader::LoaderOutput &&out, double fromNs);

    const double byteNs_;
    const double flashDelayNs_;
    simloader::LoaderDevice device_;
    bool open_ = false;
    double nowNs_ = 0;
    double toDeviceFreeNs_ = 0;  // when the host's direction is free again
    double toHostFreeNs_ = 0;
    std::deque<std::pair<double, uint8_t>> toHost_;  // arrival time, byte
    std::optional<double> flashDoneNs_;
    uint64_t bytesToDevice_ = 0;
    uint64_t bytesToHost_ = 0;
};

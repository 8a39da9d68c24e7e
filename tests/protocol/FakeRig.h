// The rooms of a run on a virtual clock: the pump delivers what a scripted
// device has said by now, sleeps only move the clock, and boxes are recorded,
// not shown. The protocol's rooms (run control, the serial exchange, the block
// transfer, the loader session, the prepared image) are built on the scripted
// device as the engine builds them; a whole run uses an engine of its own.
#pragma once

#include "BlockTransfer.h"
#include "CommPort.h"
#include "FirmwareImage.h"
#include "LoaderSession.h"
#include "RunControl.h"
#include "SerialExchange.h"
#include "Toolkit.h"
#include "UploadEngine.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Readable failure messages for the log and box texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

inline Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline std::string S(const Bytes &b) { return std::string(b.begin(), b.end()); }
inline Bytes LongBytes(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

struct Rig;

// The device's side of the block transfer: takes each header and its 3500
// bytes, and answers the block's sum mod 10000 as four digits, unless
// `reply` gives another answer for that block and attempt (0 = first send).
struct BlockResponder {
    std::function<std::optional<std::string>(int index, int attempt)> reply;
    int64_t delayMs = 40;
    std::vector<int> headers;     // block numbers in the order they came
    std::vector<Bytes> blocks;    // their data
    std::string pendingHeader;
    void Take(Rig &rig, const Bytes &write);
};

class ScriptedDevice : public TCommPort {
public:
    explicit ScriptedDevice(Rig &rig) : rig_(rig) {}

    bool openResult = true;
    std::string openError;  // LastOpenError of a refused open
    int opens = 0;
    int closes = 0;
    int drains = 0;
    std::function<void()> onOpen;                // runs inside Open, as the real one pumps there
    std::function<void(const Bytes &)> onWrite;  // the device's side: sees each write whole
    std::vector<Bytes> writes;                   // every write that reached the line
    std::vector<int64_t> writeTimes;

    // The device says `bytes`, arriving `delayMs` from now as one chunk.
    void Say(const Bytes &bytes, int64_t delayMs = 0);
    void Say(const std::string &text, int64_t delayMs = 0) { Say(B(text), delayMs); }
    // The line drops `delayMs` from now: the hang-up reaches the run after
    // every chunk due by then, as the component posts them.
    void HangUpAt(int64_t delayMs);
    // Hands every chunk due by now to whoever listens, in order.
    void Deliver();
    Bytes Sent() const;
    bool Pending() const { return !pending_.empty(); }

    bool Open() override;
    void Close() override;
    void Drain() override;
    bool Write(const void *data, uint16_t length) override;
    bool IsOpen() const override { return open_; }

private:
    struct Chunk {
        int64_t due;
        Bytes bytes;
        bool hangUp = false;
    };
    Rig &rig_;
    bool open_ = false;
    std::deque<Chunk> pending_;
};

class FakePlatform : public TPlatform {
public:
    explicit FakePlatform(Rig &rig) : rig_(rig) {}
    void ProcessMessages() override;
    void Sleep(unsigned ms) override;
    void ShowMessage(const QString &text) override;
    void Terminate() override;
    bool OperatorPresent() const override;

private:
    Rig &rig_;
};

// What a run shows, as a front end would: the log's lines, the boxes (through
// the platform, which records them), the gauge, and the image as it was read.
class RecordingObserver : public TRunObserver {
public:
    explicit RecordingObserver(Rig &rig) : rig_(rig) {}
    void LogLine(const std::string &line) override {
        lines.append(QString::fromStdString(line));
        if (onLine)
            onLine(lines.back());
    }
    void Box(const std::string &text) override;
    void Gauge(int percent) override;
    TImageVerdict ImageRead(const std::string &name, const uint8_t *bytes) override {
        imageName = name;
        image.assign(reinterpret_cast<const char *>(bytes), kImageSize);
        return verdict;
    }
    QStringList lines;
    int gauge = 0;
    std::function<void(const QString &)> onLine;  // told of each line as it comes
    std::string imageName, image;                 // the image the run read, before its number
    TImageVerdict verdict;                        // what the front end says of it

private:
    Rig &rig_;
};

// Everything a test drives: clock, device, the run's engine, and what the
// operator saw.
struct Rig {
    Rig();
    virtual ~Rig();

    int64_t now = 0;
    int pumps = 0;
    int terminates = 0;
    // Whether someone is at the window to press Cancel (false: --batch).
    bool operatorPresent = true;
    std::vector<unsigned> sleeps;
    std::vector<QString> boxes;
    // Writes, boxes, pumps ("pump") and sleeps ("sleep:100"), in order.
    std::vector<std::string> timeline;
    // A run still going at this virtual time is stuck (a reply it can never
    // read, a block resent for ever): it fails and is stopped there, at once
    // rather than hours of resends later.
    int64_t runawayMs = 5 * 60 * 1000;
    // The host is not scheduled for stallMs: the first sleep that starts at
    // or after stallFrom (-1: none) lasts that much longer.
    int64_t stallFrom = -1;
    int64_t stallMs = 0;
    int64_t pumpedAt = 0;
    int pumpsSinceTimePassed = 0;
    std::function<void(const QString &)> onBox;
    // Things the operator does, at a virtual time, seen by the first pump after it.
    std::vector<std::pair<int64_t, std::function<void()>>> actions;

    ScriptedDevice device{*this};
    FakePlatform platform{*this};
    TPlatform *previous = nullptr;
    RecordingObserver observer{*this};
    // One run's rooms, as the engine composes them, listening to the device.
    TRunControl control{device, observer};
    TSerialExchange exchange{device, platform, control};
    TBlockTransfer transfer{exchange, control, platform, observer};
    TLoaderSession session{exchange, transfer, control, platform};
    TFirmwareImage image{control, observer};
    // The compressed image the session and the transfer send: the test's own
    // bytes, whole blocks of them.
    std::vector<uint8_t> CompBuf = std::vector<uint8_t>(TFirmwareImage::kBufferSize);
    int32_t CompSize = 0;
    bool UploadImage() { return session.UploadImage(CompBuf.data(), CompSize); }
    TBlocksSent SendBlocks() { return transfer.SendBlocks(CompBuf.data(), CompSize); }
    // The host's own sum over what it sends.
    int32_t CheckSum() {
        transfer.ComputeChecksum(CompBuf.data(), CompSize);
        return transfer.CheckSum();
    }
    // 1 when the receive log shows a chunk's unfinished tail now (EchoRx), as
    // a chunk of one byte tells.
    int32_t EchoShown() {
        const auto before = Log().size();
        exchange.ReceiveData(reinterpret_cast<const uint8_t *>("x"), 1);
        return Log().size() > before ? 1 : 0;
    }
    // A whole run's engine on the same device and clock, made (and listening
    // in the rooms' place) on first use.
    TUploadEngine &Engine();

    void At(int64_t when, std::function<void()> action) { actions.emplace_back(when, std::move(action)); }
    void ClickAt(int64_t when) { At(when, [this] { Click(); }); }
    // The operator's click: Cancel for a run under way.
    virtual void Click() {
        clicks.push_back(now);
        if (engine_)
            engine_->Cancel(TEnding::Cancelled);
        else
            control.Cancel(TEnding::Cancelled);
    }
    std::vector<int64_t> clicks;  // when each click came
    virtual QStringList Log() const { return observer.lines; }
    virtual int Gauge() const { return observer.gauge; }
    // Whether the run going on (if any) is stopped; a runaway test stops it.
    virtual bool RunStopped() { return engine_ ? engine_->Stopped() : control.Stopped(); }
    virtual void StopRunaway() {
        if (engine_)
            engine_->Cancel(TEnding::Cancelled);
        else
            control.Cancel(TEnding::Cancelled);
    }
    // The gauge values the operator could have seen (at every pump and pause),
    // and every value it was set to, ending with the one it shows now.
    std::vector<int> GaugeTrail();
    void NoteGauge();
    std::vector<int> gaugeTrail;

private:
    std::unique_ptr<TUploadEngine> engine_;
};

/*
 * Drives a run on simulated time, where only a sleep moves the clock. What the device says is
 * queued with a due time, and a pump hands over whatever is due and then runs the operator's
 * actions. The device, platform and observer record into the rig they share, so a test can check
 * the order of events afterwards. A run that stops making progress is failed and cancelled here
 * instead of hanging the test.
 */
#include "FakeRig.h"

#include <algorithm>
#include <cstdio>

namespace {
// Far more than any run pumps between two pauses (a full ring: 41).
constexpr int kPumpsWithoutTime = 1000;
}  // namespace

// Any four-byte write is held as a possible header, and a later one replaces it; only the last
// before the 3500 bytes is parsed as a number. Writes of other sizes are ignored.
void BlockResponder::Take(Rig &rig, const Bytes &write) {
    if (write.size() == 4) {
        pendingHeader = S(write);
        return;
    }
    if (write.size() != 3500 || pendingHeader.empty())
        return;
    const int index = std::stoi(pendingHeader);
    pendingHeader.clear();
    // Counted before this send is added to headers, so a block's first send is attempt 0.
    const int attempt = static_cast<int>(std::count(headers.begin(), headers.end(), index));
    headers.push_back(index);
    blocks.push_back(write);
    int sum = 0;
    for (uint8_t b : write)
        sum += b;
    char digits[8];
    // Zero-padded to four digits: 3500 bytes of 0xFF sum to 892500 and answer "2500".
    std::snprintf(digits, sizeof digits, "%.4d", sum % 10000);
    std::optional<std::string> answer = reply ? reply(index, attempt) : std::nullopt;
    rig.device.Say(answer.value_or(digits), delayMs);
}

void ScriptedDevice::Say(const Bytes &bytes, int64_t delayMs) { pending_.push_back({rig_.now + delayMs, bytes}); }

void ScriptedDevice::HangUpAt(int64_t delayMs) { pending_.push_back({rig_.now + delayMs, {}, true}); }

void ScriptedDevice::Deliver() {
    // Stable, so chunks due at the same time keep the order they were said in.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Chunk &a, const Chunk &b) { return a.due < b.due; });
    while (!pending_.empty() && pending_.front().due <= rig_.now) {
        // Copied and popped before the handlers run, since a handler may queue more and change the
        // deque.
        const Chunk chunk = pending_.front();
        pending_.pop_front();
        if (chunk.hangUp) {
            rig_.timeline.push_back("hangup");
            if (open_ && OnRequestHangup)
                OnRequestHangup(this);
            continue;
        }
        OnReceiveData(chunk.bytes.data(), static_cast<uint16_t>(chunk.bytes.size()));
    }
}

Bytes ScriptedDevice::Sent() const {
    Bytes all;
    for (const Bytes &w : writes)
        all.insert(all.end(), w.begin(), w.end());
    return all;
}

bool ScriptedDevice::Open() {
    if (open_)
        throw ECommsError("Already have a comm file open");
    ++opens;
    rig_.timeline.push_back("open");
    LastOpenError = openResult ? std::string() : openError;
    if (!openResult)
        return false;
    open_ = true;
    // Runs with the port already open, so the hook can write.
    if (onOpen)
        onOpen();
    return true;
}

void ScriptedDevice::Close() {
    ++closes;
    rig_.timeline.push_back("close");
    open_ = false;
}

void ScriptedDevice::Drain() {
    if (!open_)
        return;
    ++drains;
    rig_.timeline.push_back("drain");
}

bool ScriptedDevice::Write(const void *data, uint16_t length) {
    if (!open_)
        return false;
    const auto *p = static_cast<const uint8_t *>(data);
    Bytes bytes(p, p + length);
    writes.push_back(bytes);
    writeTimes.push_back(rig_.now);
    // Up to eight bytes appear as text, such as "write:NONO"; a block appears by its length,
    // "write:3500".
    rig_.timeline.push_back("write:" + (length <= 8 ? S(bytes) : std::to_string(length)));
    if (onWrite)
        onWrite(bytes);
    return true;
}

// Repeats in a row collapse: 90, 90, 91 is kept as 90, 91.
void Rig::NoteGauge() {
    if (gaugeTrail.empty() || gaugeTrail.back() != Gauge())
        gaugeTrail.push_back(Gauge());
}

std::vector<int> Rig::GaugeTrail() {
    NoteGauge();
    return gaugeTrail;
}

void FakePlatform::ProcessMessages() {
    ++rig_.pumps;
    // A loop that pumps on and on while no time passes never ends either.
    if (rig_.now != rig_.pumpedAt) {
        rig_.pumpedAt = rig_.now;
        rig_.pumpsSinceTimePassed = 0;
    }
    // The 1001st pump at one virtual time fails the test; a run already stopped is not failed
    // again.
    if (++rig_.pumpsSinceTimePassed > kPumpsWithoutTime && !rig_.RunStopped()) {
        ADD_FAILURE() << "the run pumps without ever pausing: stopped at " << rig_.now / 1000 << " virtual seconds";
        rig_.StopRunaway();
    }
    rig_.timeline.push_back("pump");
    rig_.NoteGauge();
    rig_.device.Deliver();
    // Actions due by now, each once, in the order they were scheduled.
    for (size_t i = 0; i < rig_.actions.size();) {
        if (rig_.actions[i].first <= rig_.now) {
            // Moved out and erased first, because the action may schedule another and reallocate
            // the vector. The index stays put, as the next action has shifted into this place.
            auto action = std::move(rig_.actions[i].second);
            rig_.actions.erase(rig_.actions.begin() + static_cast<std::ptrdiff_t>(i));
            action();
        } else {
            ++i;
        }
    }
}

void FakePlatform::Sleep(unsigned ms) {
    rig_.NoteGauge();
    rig_.sleeps.push_back(ms);
    rig_.timeline.push_back("sleep:" + std::to_string(ms));
    // Happens once: with stallMs 5000, a sleep of 100 moves the clock by 5100, though only 100 is
    // recorded.
    if (rig_.stallFrom >= 0 && rig_.now >= rig_.stallFrom) {
        rig_.stallFrom = -1;
        rig_.now += rig_.stallMs;
    }
    rig_.now += ms;
    if (rig_.now > rig_.runawayMs && !rig_.RunStopped()) {
        ADD_FAILURE() << "the run never ended: stopped at " << rig_.now / 1000
                      << " virtual seconds (a test that means to wait longer raises runawayMs)";
        rig_.StopRunaway();
    }
}

void FakePlatform::ShowMessage(const QString &text) {
    rig_.boxes.push_back(text);
    rig_.timeline.push_back("box:" + text.toStdString());
    if (rig_.onBox)
        rig_.onBox(text);
}

void FakePlatform::Terminate() { ++rig_.terminates; }

bool FakePlatform::OperatorPresent() const { return rig_.operatorPresent; }

void RecordingObserver::Box(const std::string &text) { ShowMessage(QString::fromStdString(text)); }

void RecordingObserver::Gauge(int percent) {
    gauge = percent;
    // Every value the gauge is set to counts, even one replaced before the
    // next pump: success sets 100 with nothing after it.
    rig_.NoteGauge();
}

Rig::Rig() {
    previous = SetPlatform(&platform);
    device.OnReceiveData = [this](const uint8_t *bytes, uint16_t length) { exchange.ReceiveData(bytes, length); };
    device.OnRequestHangup = [this](TObject *) { exchange.LineHungUp(); };
}

// The engine goes first, while the device, observer and platform it was built on still exist.
Rig::~Rig() {
    engine_.reset();
    device.OnReceiveData = nullptr;
    device.OnRequestHangup = nullptr;
    SetPlatform(previous);
}

// Once made, the same engine is returned each time, and Click, RunStopped and StopRunaway act on
// it instead of on control.
TUploadEngine &Rig::Engine() {
    if (!engine_) {
        engine_ = std::make_unique<TUploadEngine>(device, observer, platform);
        engine_->Listen();
    }
    return *engine_;
}

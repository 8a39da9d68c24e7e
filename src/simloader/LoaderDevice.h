// LoaderDevice: the device's boot loader as a pure state machine. Feed it the
// bytes the host sent; it returns the bytes the device answers and what it saw.
// No clock, no I/O: the simloader program adds the line, pacing, the flash-write
// delay and the 1 s host-silence timeout around it, and protocol tests script
// a device with it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simloader {

constexpr size_t kImageSize = 983040;       // the decoded firmware image, exactly
constexpr size_t kBlockSize = 3500;         // data bytes per block frame
constexpr size_t kMaxStream = 4u << 20;     // the most compressed bytes the loader takes

// A point in the run, for the silence and hang-up faults. The fault strikes
// where the device would answer that step: on the wake-up (instead of the
// greeting), on NONO, on DACO, on the length, on block `block`, after the
// last block's reply (instead of the checksum), or on "END ".
enum class Step { None, Greeting, Nono, Daco, Length, Block, Checksum, End };
struct StepAt {
    Step step = Step::None;
    int block = 0;
};
// Parses greeting|nono|daco|length|block:N|checksum|end; nullopt if malformed.
std::optional<StepAt> ParseStep(std::string_view text);
std::string StepName(const StepAt &at);

// Misbehaviour to inject; the default is a well-behaved loader. Replies are
// four bytes each (the constructor throws std::invalid_argument otherwise).
struct LoaderFaults {
    bool bootChatter = false;        // text lines before the greeting
    int bootTextBytes = 0;           // this many bytes of boot text lines before the greeting
    bool partialGreeting = false;    // "BABABO" instead of "BABO"
    bool lowerCaseGreeting = false;  // "babo", then silence for the run
    std::string nonoReply = "STPG";  // e.g. "STDA" (accepted) or "XXXX"
    std::string dacoReply = "REDY";
    std::optional<int32_t> lengthEcho;  // echoed instead of the length
    int32_t lengthEchoDelta = 0;        // added to the echoed length
    struct BlockFault {
        int block = -1;  // block index, -1 for none
        int times = 1;   // how many replies to that block it spoils
    };
    BlockFault errReply;             // "ERR " instead of the sum
    BlockFault wrongSum;             // (sum + 1) mod 10000 instead of the sum
    int strayByteAfterBlock = -1;    // one 0x00 after that block's first reply
    bool wrongChecksum = false;      // whole-image checksum + 1
    std::string endReply = "END ";   // the answer after the flash write
    int bannerAfterEnd = 0;          // this many bytes of boot text right after it,
                                     // as a board that reboots once written
    StepAt silentAt;                 // stop answering from there to the next wake-up
    StepAt hangUpAt;                 // close the line there
    StepAt dropAfter;                // close the line right after answering there
                                     // (block:N, checksum or end), as a device
                                     // that resets after its last answer
    int faultyRuns = 0;              // faults apply to the first N wake-ups; 0 = all
};

struct LoaderEvent {
    enum class Kind {
        WakeUp,           // value = run number
        Restart,          // C0FF where a token or header was due; value = run number
        Greeting,         // the greeting (and any chatter) went out
        Reply,            // a token answered (NONO, DACO)
        UnexpectedToken,  // ignored
        Length,           // value = CompSize
        LengthRejected,   // more than kMaxStream: back to waiting
        Block,            // index = block, value = its sum mod 10000
        BadBlockHeader,   // frame taken, answered "ERR "
        Checksum,         // value = the whole-image checksum as sent
        HostRejected,     // "ERR " after the checksum: back to waiting
        DecodeFailed,     // answered "ERR "
        FlashRequested,   // call flashDone() once the image is written
        FlashDone,        // the answer after the flash write went out
        Fault,            // a fault was injected
        Abandoned,        // abandonRun(): the host fell silent mid-run
        HangUp,           // close the line now
    };
    Kind kind;
    int index = -1;
    int64_t value = 0;
    std::string text;  // one log line, ready to print
};

struct LoaderOutput {
    std::vector<uint8_t> bytes;  // to the host, in order
    std::vector<LoaderEvent> events;
    bool has(LoaderEvent::Kind k) const;
    void append(LoaderOutput &&more);
};

class LoaderDevice {
public:
    enum class State {
        Idle,          // scanning for "C0FF"
        AwaitNono,
        AwaitDaco,
        AwaitLength,
        AwaitHeader,   // a block's 4-digit header
        AwaitData,     // a block's 3500 bytes
        AwaitEnd,      // "END " or "ERR " after the checksum
        FlashPending,  // waiting for flashDone(); input is held
        Silent,        // a silence fault: only a new wake-up is heard
        HungUp,        // the line is closed; input is ignored
    };

    explicit LoaderDevice(LoaderFaults faults = {});

    LoaderOutput feed(const uint8_t *data, size_t n);
    LoaderOutput feed(std::string_view bytes);
    // The flash write asked for by FlashRequested finished (ok) or failed; the
    // device answers and goes on with any input held meanwhile.
    LoaderOutput flashDone(bool ok);
    // The host fell silent mid-run: back to waiting for a wake-up. If the
    // silence follows a "C0FF" swallowed by a block frame (the host was
    // cancelled mid-frame and started again), it greets at once instead.
    LoaderOutput abandonRun();

    State state() const { return state_; }
    // True while the device waits for more bytes of a run from the host.
    bool midRun() const;
    // The decoded image, valid from FlashRequested until the next run.
    const std::vector<uint8_t> &flashImage() const { return image_; }
    int run() const { return run_; }

private:
    void step(uint8_t b, LoaderOutput &out);
    void onToken(LoaderOutput &out);
    // A token that was not the one awaited: logged, and otherwise ignored.
    void unexpected(const std::string &t, const std::string &waitingFor, LoaderOutput &out);
    // Token `t` where `expected` is due: answered `normal` (or the fault's
    // `faulty`) unless a silence or hang-up strikes at `s`; then `next`.
    void answer(const std::string &t, std::string_view expected, Step s, std::string_view normal,
                const std::string &faulty, State next, LoaderOutput &out);
    void onLength(int32_t v, LoaderOutput &out);
    void onHeader(const std::string &t);
    void onBlock(LoaderOutput &out);
    void onEnd(LoaderOutput &out);
    void wake(LoaderOutput &out, bool restart);
    bool faultsOn() const;
    bool strikes(const StepAt &at, Step s, int block = 0) const;
    bool silenceOrHangUp(Step s, int block, LoaderOutput &out);
    bool dropAfter(Step s, int block, LoaderOutput &out);
    void sendChecksum(LoaderOutput &out);
    void send(LoaderOutput &out, std::string_view bytes);
    void event(LoaderOutput &out, LoaderEvent::Kind k, std::string text, int64_t value = 0,
               int index = -1);

    LoaderFaults faults_;
    State state_ = State::Idle;
    std::string tok_;             // token or header being gathered
    int wakeExtras_ = 0;          // C0FFs still owed by the current wake-up
    int run_ = 0;
    int32_t compSize_ = 0;
    size_t blockCount_ = 0;
    std::vector<uint8_t> stream_;  // blockCount_ * kBlockSize received bytes
    std::vector<bool> blockSeen_;
    std::string header_;           // the current block's header as received
    int blockIndex_ = -1;          // -1: bad header, frame taken and refused
    std::vector<uint8_t> block_;   // the frame being gathered
    int errLeft_ = 0, wrongSumLeft_ = 0;
    bool strayDone_ = false;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> held_;    // input that arrived during a flash write
};

// Wire helpers: a long is 4 bytes, least significant first.
std::string EncodeLong(int32_t v);
int32_t DecodeLong(const uint8_t *p);
// The block reply: (sum of the bytes) mod 10000 as four digits.
std::string BlockReply(const uint8_t *data, size_t n);

}  // namespace simloader

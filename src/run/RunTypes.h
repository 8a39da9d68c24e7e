// What every room of a run and its front ends share: the values a run is
// made with and ends with, and the interfaces it is given (what its front
// end hears, and how its waits pass time). Plain C++17: texts are UTF-8,
// names and the device's replies are bytes.
#pragma once

#include "Endings.h"

#include <cstdint>
#include <functional>
#include <string>

// The image a loader takes, in bytes, and the blocks it is sent in.
constexpr int32_t kImageSize = 983040;
constexpr int32_t kBlockSize = 3500;

// How often a run's waits look at what came, in ms, unless told otherwise:
// the cadence loaders have always seen.
constexpr int kDefaultPollMs = 100;

// A token: four bytes on the line, one char per byte.
using TToken = std::string;

// The port a run opens: its name as the operator chose it (a list entry, typed
// text, or COMn from the command line) and the device it designates; no
// device when the name designates none.
struct TPortChoice {
    std::string name;
    std::string device;
};

// The answer a run was waiting for when it ended on it: the step it had
// come to, what it expected and what came instead, the four bytes as read
// (none when the answer was lost where the ring had no room for it).
struct TWrongReply {
    // What the run had sent, or the wait: the replies to NONO and DACO, the
    // length's, a block's sum, the whole image's checksum, the answer to END.
    enum class TStep { None, Nono, Daco, Length, Block, Checksum, End };
    TStep step = TStep::None;
    int block = 0;         // Block: which, numbered from 1 as the progress counts
    std::string expected;  // as the log says it: "STPG or STDA", "REDY", "END ", a sum in its digits
    std::string got;       // the bytes
};

// The step as the event stream names it ("NONO", "block", "checksum", ...),
// and back; TStep::None for a name it does not know.
std::string StepName(TWrongReply::TStep step);
TWrongReply::TStep StepNamed(const std::string &name);
// A reply as a worker can read it off any screen: its characters, a dot for
// each one that does not print; and its bytes in hexadecimal, "53 54 4F 4B".
std::string PrintableReply(const std::string &bytes);
std::string HexReply(const std::string &bytes);

// How a run ended: the ending, the number in its text where it has one, and
// what the device said instead of what the run expected, in one printable
// line (empty when the ending has nothing to add to its text) and as data.
struct TRunEnd {
    TEnding ending = TEnding::None;
    std::string arg;
    std::string detail;
    TWrongReply reply;  // no step unless the run ended on the device's answer
    std::string Text() const { return EndingText(ending, arg); }
    int ExitCode() const { return ExitCodeOf(ending); }
};

// Where the block loop is: the block last sent (numbered from 1; 0 before the
// first), of how many, and how many compressed bytes the device has accepted.
struct TBlockProgress {
    int32_t block = 0;
    int32_t blocks = 0;
    int64_t accepted = 0;
    int64_t total = 0;
};

// A board's own number, to be written into the run's copy of the image at
// `offset` before it is compressed; no bytes, no number.
struct TBoardStamp {
    int64_t offset = 0;
    std::string bytes;
};

// What a front end says of the image once it is read: a refusal (the run ends
// with it before the port is opened), or the board number to write in.
struct TImageVerdict {
    TEnding refusal = TEnding::None;
    TBoardStamp stamp;
};

// What a run's front end hears, in order, on the thread that runs it.
class TRunObserver {
public:
    virtual ~TRunObserver() = default;
    // A line for the log, exactly as the run says it (UTF-8; a byte the
    // device sent stands as the character of that number).
    virtual void LogLine(const std::string &line) = 0;
    // A message box's text; the box is the front end's to show (or not).
    virtual void Box(const std::string &text) = 0;
    // The progress gauge's new value, 0 to 100.
    virtual void Gauge(int /*percent*/) {}
    // The block loop moved.
    virtual void BlocksMoved(const TBlockProgress &) {}
    // The image named in simple.dat has been read whole and its size checked.
    virtual TImageVerdict ImageRead(const std::string & /*name*/, const uint8_t * /*image*/) { return {}; }
    // The port is open and the upload under way: from here a cancel closes it.
    virtual void Sending() {}
    // Nothing more goes to the device: cancelled, or the run is over.
    virtual void Stopped() {}
};

// How a run's waits pass their time, given to the run by its front end: the
// window pumps its messages and sleeps for real, a test moves a virtual clock.
class TRunPacing {
public:
    virtual ~TRunPacing() = default;
    // One pass of the message pump: handle everything waiting, then return.
    virtual void ProcessMessages() = 0;
    // A plain sleep that does not pump.
    virtual void Sleep(unsigned ms) = 0;
    // One pause of a wait: pumps, then sleeps until a message it hands over
    // makes `changed` true (a chunk from the port, a cancel) or `ms` have
    // passed; returns the ms that passed. This one pumps once and sleeps
    // `ms` whatever comes, as the waits always have.
    virtual unsigned PumpUntil(unsigned ms, const std::function<bool()> & /*changed*/) {
        ProcessMessages();
        Sleep(ms);
        return ms;
    }
    // PumpUntil wakes as soon as a chunk or a cancel is handed over, so a
    // wait need not look on a timer of its own to notice either.
    virtual bool WakesOnMessages() const { return false; }
    // Someone is at the window to press Cancel. A run with nobody there ends
    // a wait that can no longer be answered (the line dropped) by itself.
    virtual bool OperatorPresent() const { return true; }
};

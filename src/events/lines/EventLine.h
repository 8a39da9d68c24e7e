// The event stream of `upload --batch --events` (docs/events.md) as the run
// writes it, in plain C++17 so that every build of the program writes the
// same bytes: the events' and fields' names, the format's version, each
// event as the run writes it, and an event as a line of the stream. The
// readers (EventFormat.h) take the names from here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

struct TRunEnd;

namespace EventLine {

// The version the `start` event gives. A reader refuses a version it does not
// know: a later one may have changed what a field means.
constexpr int kVersion = 2;

// The events, in the order a run gives them.
namespace Event {
constexpr std::string_view Start = "start";
constexpr std::string_view Image = "image";
constexpr std::string_view Log = "log";
constexpr std::string_view Progress = "progress";
constexpr std::string_view Box = "box";
constexpr std::string_view End = "end";
}  // namespace Event

namespace Field {
constexpr std::string_view Event = "event";  // every event's name
// start
constexpr std::string_view Version = "version";
constexpr std::string_view Port = "port";
constexpr std::string_view Device = "device";
constexpr std::string_view Folder = "folder";
constexpr std::string_view Pid = "pid";
// image
constexpr std::string_view Name = "name";
constexpr std::string_view Size = "size";
constexpr std::string_view Sha256 = "sha256";
// With --serial: the board's number, decimal digits in a string (a 64-bit
// number does not survive a reader that holds JSON numbers as doubles), and
// the image as sent, the number written in.
constexpr std::string_view Serial = "serial";
constexpr std::string_view SentSha256 = "sent_sha256";
// log and box
constexpr std::string_view Text = "text";
// progress
constexpr std::string_view Percent = "percent";
constexpr std::string_view Block = "block";
constexpr std::string_view Blocks = "blocks";
constexpr std::string_view Sent = "sent";
constexpr std::string_view Total = "total";
// end
constexpr std::string_view Status = "status";
constexpr std::string_view Ending = "ending";
constexpr std::string_view Seconds = "seconds";
constexpr std::string_view Detail = "detail";  // what the device said instead of the expected reply
// The same as data, when the run ended on the device's answer (TWrongReply):
// the step, with Block for a block's sum, what was expected, and what came,
// printable and as its bytes; neither of the last two for an answer lost.
constexpr std::string_view Step = "step";
constexpr std::string_view Expected = "expected";
constexpr std::string_view Got = "got";
constexpr std::string_view GotHex = "got_hex";
}  // namespace Field

// The text as the stream carries it: UTF-8, each byte that does not belong
// to a well-formed character taken as U+FFFD, and a byte order mark at the
// very start dropped, as Qt reads UTF-8 (the readers of the stream do, and
// its lines have always been written that way).
std::string WellFormed(std::string_view utf8);

// Keys in the order the stream has always given them: by UTF-16 code units
// (as Qt keeps an object's keys). The same as byte order for our names.
struct TKeyOrder {
    bool operator()(const std::string &a, const std::string &b) const;
};

// One event: a JSON object of texts, whole numbers, numbers with a fraction
// and booleans. Setting a field again replaces it.
class TEvent {
public:
    using TValue = std::variant<std::string, std::int64_t, double, bool>;
    using TFields = std::map<std::string, TValue, TKeyOrder>;

    // `utf8` as WellFormed gives it, the key too.
    TEvent &Text(std::string_view key, std::string_view utf8);
    TEvent &Integer(std::string_view key, std::int64_t value);
    // A whole number within +-2^53 is written as one ("1", not "1.0"), one
    // that is not finite as null.
    TEvent &Number(std::string_view key, double value);
    TEvent &Boolean(std::string_view key, bool value);

    const TFields &Fields() const { return fields_; }

private:
    TFields fields_;
};

// The events as the run writes them. Names (device, folder, image) are given
// as the log shows them: bytes that are not UTF-8 as \xNN.
TEvent StartEvent(std::string_view port, std::string_view device, std::string_view folder, std::int64_t pid);
// `serial` and `sentSha256` are left out when `serial` is empty (no --serial).
TEvent ImageEvent(std::string_view name, std::int64_t size, std::string_view sha256, std::string_view serial = {},
                  std::string_view sentSha256 = {});
TEvent LogEvent(std::string_view text);
TEvent ProgressEvent(int percent, int block, int blocks, std::int64_t sent, std::int64_t total);
TEvent BoxEvent(std::string_view text);
// `detail` is left out when empty.
TEvent EndEvent(int status, std::string_view ending, double seconds, std::string_view detail = {});
// The run's end: its status, text and detail, and the wrong reply's fields
// when it ended on one.
TEvent EndEvent(const TRunEnd &end, double seconds);

// One event as a line of the stream: compact JSON in UTF-8, keys in their
// order, and a line feed. Besides what JSON escapes (the control
// characters, `"` and `\`), the characters some readers take for the end of
// a line (U+0080 to U+009F, U+2028, U+2029) come as \uNNNN escapes, so an
// event is one line to them all.
std::string Line(const TEvent &event);

}  // namespace EventLine

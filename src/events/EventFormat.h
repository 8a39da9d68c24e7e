// The event stream of `upload --batch --events` (docs/events.md), defined
// once for the run that writes it and the gang view that reads it: the
// events' and fields' names, the format's version, each event as the run
// writes it, and an event as a line of the stream.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>

struct TRunEnd;
struct TWrongReply;

namespace RunEvents {

// The version the `start` event gives. A reader refuses a version it does not
// know: a later one may have changed what a field means.
constexpr int kVersion = 2;

// The events, in the order a run gives them.
namespace Event {
constexpr QLatin1String Start("start");
constexpr QLatin1String Image("image");
constexpr QLatin1String Log("log");
constexpr QLatin1String Progress("progress");
constexpr QLatin1String Box("box");
constexpr QLatin1String End("end");
}  // namespace Event

namespace Field {
constexpr QLatin1String Event("event");  // every event's name
// start
constexpr QLatin1String Version("version");
constexpr QLatin1String Port("port");
constexpr QLatin1String Device("device");
constexpr QLatin1String Folder("folder");
constexpr QLatin1String Pid("pid");
// image
constexpr QLatin1String Name("name");
constexpr QLatin1String Size("size");
constexpr QLatin1String Sha256("sha256");
// With --serial: the board's number, decimal digits in a string (a 64-bit
// number does not survive a reader that holds JSON numbers as doubles), and
// the image as sent, the number written in.
constexpr QLatin1String Serial("serial");
constexpr QLatin1String SentSha256("sent_sha256");
// log and box
constexpr QLatin1String Text("text");
// progress
constexpr QLatin1String Percent("percent");
constexpr QLatin1String Block("block");
constexpr QLatin1String Blocks("blocks");
constexpr QLatin1String Sent("sent");
constexpr QLatin1String Total("total");
// end
constexpr QLatin1String Status("status");
constexpr QLatin1String Ending("ending");
constexpr QLatin1String Seconds("seconds");
constexpr QLatin1String Detail("detail");  // what the device said instead of the expected reply
// The same as data, when the run ended on the device's answer (TWrongReply):
// the step, with Block for a block's sum, what was expected, and what came,
// printable and as its bytes; neither of the last two for an answer lost.
constexpr QLatin1String Step("step");
constexpr QLatin1String Expected("expected");
constexpr QLatin1String Got("got");
constexpr QLatin1String GotHex("got_hex");
}  // namespace Field

// The events as the run writes them. Names (device, folder, image) are given
// as the log shows them: bytes that are not UTF-8 as \xNN.
QJsonObject StartEvent(const QString &port, const QString &device, const QString &folder, qint64 pid);
// `serial` and `sentSha256` are left out when `serial` is empty (no --serial).
QJsonObject ImageEvent(const QString &name, qint64 size, const QString &sha256, const QString &serial = {},
                       const QString &sentSha256 = {});
QJsonObject LogEvent(const QString &text);
QJsonObject ProgressEvent(int percent, int block, int blocks, qint64 sent, qint64 total);
QJsonObject BoxEvent(const QString &text);
// `detail` is left out when empty.
QJsonObject EndEvent(int status, const QString &ending, double seconds, const QString &detail = {});
// The run's end: its status, text and detail, and the wrong reply's fields
// when it ended on one.
QJsonObject EndEvent(const TRunEnd &end, double seconds);
// The wrong reply an end event gives; no step when it gives none.
TWrongReply WrongReplyOf(const QJsonObject &end);

// One event as a line of the stream: compact JSON in UTF-8 and a line feed.
// The characters some readers take for the end of a line (U+0080 to U+009F,
// U+2028, U+2029) come as \uNNNN escapes, so an event is one line to them all.
QByteArray Line(const QJsonObject &event);

}  // namespace RunEvents

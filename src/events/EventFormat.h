// The event stream of `upload --batch --events` (docs/events.md) for the
// gang view that reads it, as Qt's JSON objects: the names and each event
// as the run writes it (EventLine.h, where they are defined), an object as
// a line of the stream, and the wrong reply an end event gives.
#pragma once

#include "EventLine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>

struct TRunEnd;
struct TWrongReply;

namespace RunEvents {

// The version, the events' and the fields' names, as the run writes them
// (EventLine.h), for reading events back as JSON objects.
constexpr int kVersion = EventLine::kVersion;

constexpr QLatin1String Latin1(std::string_view name) { return QLatin1String(name.data(), qsizetype(name.size())); }

namespace Event {
constexpr QLatin1String Start = Latin1(EventLine::Event::Start);
constexpr QLatin1String Image = Latin1(EventLine::Event::Image);
constexpr QLatin1String Log = Latin1(EventLine::Event::Log);
constexpr QLatin1String Progress = Latin1(EventLine::Event::Progress);
constexpr QLatin1String Box = Latin1(EventLine::Event::Box);
constexpr QLatin1String End = Latin1(EventLine::Event::End);
}  // namespace Event

namespace Field {
constexpr QLatin1String Event = Latin1(EventLine::Field::Event);
constexpr QLatin1String Version = Latin1(EventLine::Field::Version);
constexpr QLatin1String Port = Latin1(EventLine::Field::Port);
constexpr QLatin1String Device = Latin1(EventLine::Field::Device);
constexpr QLatin1String Folder = Latin1(EventLine::Field::Folder);
constexpr QLatin1String Pid = Latin1(EventLine::Field::Pid);
constexpr QLatin1String Name = Latin1(EventLine::Field::Name);
constexpr QLatin1String Size = Latin1(EventLine::Field::Size);
constexpr QLatin1String Sha256 = Latin1(EventLine::Field::Sha256);
constexpr QLatin1String Serial = Latin1(EventLine::Field::Serial);
constexpr QLatin1String SentSha256 = Latin1(EventLine::Field::SentSha256);
constexpr QLatin1String Text = Latin1(EventLine::Field::Text);
constexpr QLatin1String Percent = Latin1(EventLine::Field::Percent);
constexpr QLatin1String Block = Latin1(EventLine::Field::Block);
constexpr QLatin1String Blocks = Latin1(EventLine::Field::Blocks);
constexpr QLatin1String Sent = Latin1(EventLine::Field::Sent);
constexpr QLatin1String Total = Latin1(EventLine::Field::Total);
constexpr QLatin1String Status = Latin1(EventLine::Field::Status);
constexpr QLatin1String Ending = Latin1(EventLine::Field::Ending);
constexpr QLatin1String Seconds = Latin1(EventLine::Field::Seconds);
constexpr QLatin1String Detail = Latin1(EventLine::Field::Detail);
constexpr QLatin1String Step = Latin1(EventLine::Field::Step);
constexpr QLatin1String Expected = Latin1(EventLine::Field::Expected);
constexpr QLatin1String Got = Latin1(EventLine::Field::Got);
constexpr QLatin1String GotHex = Latin1(EventLine::Field::GotHex);
}  // namespace Field

// An event as an object, and back; an object's fields other than texts,
// numbers and booleans are left out (no event has any).
QJsonObject Object(const EventLine::TEvent &event);
EventLine::TEvent EventOf(const QJsonObject &object);

// The events as the run writes them (EventLine.h). Names (device, folder,
// image) are given as the log shows them: bytes that are not UTF-8 as \xNN.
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

// One event as a line of the stream, as EventLine::Line writes it.
QByteArray Line(const QJsonObject &event);

}  // namespace RunEvents

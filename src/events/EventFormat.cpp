/*
 * Carries run events between Qt's JSON objects and EventLine::TEvent. The event builders turn
 * their QString arguments into UTF-8, let EventLine put the event together and convert the result
 * with Object, so which fields an event has is decided in EventLine alone. Line goes the other
 * way, through EventOf, and leaves the writing to EventLine. WrongReplyOf reads back what EndEvent
 * stored about a wrong reply.
 */
#include "EventFormat.h"

#include "RunTypes.h"

#include <QJsonValue>
#include <QVariant>

namespace RunEvents {

namespace {

std::string Utf8(const QString &text) { return text.toStdString(); }

}  // namespace

QJsonObject Object(const EventLine::TEvent &event) {
    QJsonObject o;
    for (const auto &[key, value] : event.Fields()) {
        const QString name = QString::fromStdString(key);
        // The branches follow the types a field can hold. The last one takes what is left for a
        // bool, and std::get would throw if the field held another type.
        if (const auto *text = std::get_if<std::string>(&value))
            o.insert(name, QString::fromStdString(*text));
        else if (const auto *integer = std::get_if<std::int64_t>(&value))
            o.insert(name, qint64(*integer));
        else if (const auto *number = std::get_if<double>(&value))
            o.insert(name, *number);
        else
            o.insert(name, std::get<bool>(value));
    }
    return o;
}

EventLine::TEvent EventOf(const QJsonObject &object) {
    EventLine::TEvent e;
    for (auto i = object.begin(); i != object.end(); ++i) {
        const std::string key = Utf8(i.key());
        const QJsonValue v = i.value();
        if (v.isString())
            e.Text(key, Utf8(v.toString()));
        else if (v.isBool())
            e.Boolean(key, v.toBool());
        // Qt holds a whole number within +-2^53 as an integer, any other as a
        // double: each is written as it was.
        else if (v.isDouble() && v.toVariant().typeId() == QMetaType::LongLong)
            e.Integer(key, v.toInteger());
        else if (v.isDouble())
            e.Number(key, v.toDouble());
    }
    return e;
}

QJsonObject StartEvent(const QString &port, const QString &device, const QString &folder, qint64 pid) {
    return Object(EventLine::StartEvent(Utf8(port), Utf8(device), Utf8(folder), pid));
}

QJsonObject ImageEvent(const QString &name, qint64 size, const QString &sha256, const QString &serial,
                       const QString &sentSha256) {
    return Object(EventLine::ImageEvent(Utf8(name), size, Utf8(sha256), Utf8(serial), Utf8(sentSha256)));
}

QJsonObject LogEvent(const QString &text) { return Object(EventLine::LogEvent(Utf8(text))); }

QJsonObject ProgressEvent(int percent, int block, int blocks, qint64 sent, qint64 total) {
    return Object(EventLine::ProgressEvent(percent, block, blocks, sent, total));
}

QJsonObject BoxEvent(const QString &text) { return Object(EventLine::BoxEvent(Utf8(text))); }

QJsonObject EndEvent(int status, const QString &ending, double seconds, const QString &detail) {
    return Object(EventLine::EndEvent(status, Utf8(ending), seconds, Utf8(detail)));
}

QJsonObject EndEvent(const TRunEnd &end, double seconds) { return Object(EventLine::EndEvent(end, seconds)); }

// Reverses the reply part of EventLine::EndEvent. Without a step the other fields are not looked
// at and a default reply is returned.
TWrongReply WrongReplyOf(const QJsonObject &end) {
    TWrongReply reply;
    reply.step = StepNamed(end.value(Field::Step).toString().toStdString());
    if (reply.step == TWrongReply::TStep::None)
        return {};
    // The block number is written for a Block step only, so for other steps reply.block keeps its
    // default.
    if (reply.step == TWrongReply::TStep::Block)
        reply.block = end.value(Field::Block).toInt();
    reply.expected = end.value(Field::Expected).toString().toStdString();
    // The received bytes come from the hex field, since the printable text beside it is meant for
    // reading. For example "4e4f" gives the two bytes "NO"; an absent field gives an empty reply,
    // which matches EndEvent leaving it out when nothing was received.
    reply.got = QByteArray::fromHex(end.value(Field::GotHex).toString().toLatin1()).toStdString();
    return reply;
}

QByteArray Line(const QJsonObject &event) { return QByteArray::fromStdString(EventLine::Line(EventOf(event))); }

}  // namespace RunEvents

#include "EventFormat.h"

#include "RunTypes.h"

#include <QJsonDocument>

namespace RunEvents {

QJsonObject StartEvent(const QString &port, const QString &device, const QString &folder, qint64 pid) {
    return {{Field::Event, Event::Start}, {Field::Version, kVersion}, {Field::Port, port},
            {Field::Device, device},      {Field::Folder, folder},    {Field::Pid, pid}};
}

QJsonObject ImageEvent(const QString &name, qint64 size, const QString &sha256, const QString &serial,
                       const QString &sentSha256) {
    QJsonObject e{{Field::Event, Event::Image}, {Field::Name, name}, {Field::Size, size}, {Field::Sha256, sha256}};
    if (!serial.isEmpty()) {
        e.insert(Field::Serial, serial);
        e.insert(Field::SentSha256, sentSha256);
    }
    return e;
}

QJsonObject LogEvent(const QString &text) { return {{Field::Event, Event::Log}, {Field::Text, text}}; }

QJsonObject ProgressEvent(int percent, int block, int blocks, qint64 sent, qint64 total) {
    return {{Field::Event, Event::Progress}, {Field::Percent, percent}, {Field::Block, block},
            {Field::Blocks, blocks},         {Field::Sent, sent},       {Field::Total, total}};
}

QJsonObject BoxEvent(const QString &text) { return {{Field::Event, Event::Box}, {Field::Text, text}}; }

QJsonObject EndEvent(int status, const QString &ending, double seconds, const QString &detail) {
    QJsonObject e{{Field::Event, Event::End}, {Field::Status, status}, {Field::Ending, ending}, {Field::Seconds, seconds}};
    if (!detail.isEmpty())
        e.insert(Field::Detail, detail);
    return e;
}

QJsonObject EndEvent(const TRunEnd &end, double seconds) {
    QJsonObject e = EndEvent(end.ExitCode(), QString::fromStdString(end.Text()), seconds,
                             QString::fromStdString(end.detail));
    const TWrongReply &reply = end.reply;
    if (reply.step == TWrongReply::TStep::None)
        return e;
    e.insert(Field::Step, QString::fromStdString(StepName(reply.step)));
    if (reply.step == TWrongReply::TStep::Block)
        e.insert(Field::Block, reply.block);
    e.insert(Field::Expected, QString::fromStdString(reply.expected));
    if (!reply.got.empty()) {
        e.insert(Field::Got, QString::fromStdString(PrintableReply(reply.got)));
        e.insert(Field::GotHex, QString::fromStdString(HexReply(reply.got)));
    }
    return e;
}

TWrongReply WrongReplyOf(const QJsonObject &end) {
    TWrongReply reply;
    reply.step = StepNamed(end.value(Field::Step).toString().toStdString());
    if (reply.step == TWrongReply::TStep::None)
        return {};
    if (reply.step == TWrongReply::TStep::Block)
        reply.block = end.value(Field::Block).toInt();
    reply.expected = end.value(Field::Expected).toString().toStdString();
    reply.got = QByteArray::fromHex(end.value(Field::GotHex).toString().toLatin1()).toStdString();
    return reply;
}

QByteArray Line(const QJsonObject &event) {
    const QByteArray json = QJsonDocument(event).toJson(QJsonDocument::Compact);
    QByteArray line;
    line.reserve(json.size() + 1);
    // In UTF-8, U+0080..U+009F are C2 80..C2 9F and U+2028/U+2029 are
    // E2 80 A8/A9; neither lead byte can stand inside another character.
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        const auto third = i + 2 < json.size() ? static_cast<unsigned char>(json[i + 2]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            line += QStringLiteral("\\u%1").arg(next, 4, 16, QLatin1Char('0')).toLatin1();
            i += 1;
        } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            line += QStringLiteral("\\u%1").arg(0x2000 + third - 0x80, 4, 16, QLatin1Char('0')).toLatin1();
            i += 2;
        } else {
            line += char(byte);
        }
    }
    return line + '\n';
}

}  // namespace RunEvents

#include "ListPorts.h"

#include "RawNames.h"

namespace {
// A field as one piece of its line: the tab that separates fields and the
// line feed that ends a device (or any other control character) inside a
// name come as \xNN, as the log shows bytes that are not UTF-8.
QString Field(const QString &s) {
    const QString name = ShowName(s.trimmed());
    if (name.isEmpty())
        return QStringLiteral("-");
    QString field;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            field += QStringLiteral("\\x") + QStringLiteral("%1").arg(int(u), 2, 16, QLatin1Char('0')).toUpper();
        else
            field += c;
    }
    return field;
}
}  // namespace

QStringList SerialPortLines(const TSerialDevices &devices) {
    QStringList lines;
    for (const TSerialDevice &d : devices)
        lines << QStringList{Field(d.path),         Field(d.byId),         Field(d.description),
                             Field(d.manufacturer), Field(d.serialNumber), Field(d.usbId)}
                     .join(QLatin1Char('\t'));
    return lines;
}

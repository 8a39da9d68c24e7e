#include "ListPorts.h"

namespace {
QString OrDash(const QString &s) { return s.trimmed().isEmpty() ? QStringLiteral("-") : s.trimmed(); }
}  // namespace

QStringList SerialPortLines(const TSerialDevices &devices) {
    QStringList lines;
    for (const TSerialDevice &d : devices)
        lines << QStringList{d.path,        OrDash(d.byId),         OrDash(d.description),
                             OrDash(d.manufacturer), OrDash(d.serialNumber), OrDash(d.usbId)}
                     .join(QLatin1Char('\t'));
    return lines;
}

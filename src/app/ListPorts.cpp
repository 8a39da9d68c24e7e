#include "ListPorts.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

namespace {
const char kById[] = "/dev/serial/by-id";
}  // namespace

QHash<QString, QString> SerialByIdNames() {
    QHash<QString, QString> names;
    const QFileInfoList links = QDir(QString::fromLatin1(kById)).entryInfoList(QDir::System | QDir::Files);
    for (const QFileInfo &link : links) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && !names.contains(target))
            names.insert(target, link.absoluteFilePath());
    }
    return names;
}

namespace {
QString OrDash(const QString &s) { return s.trimmed().isEmpty() ? QStringLiteral("-") : s.trimmed(); }

QString Hex4(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')); }
}  // namespace

QStringList SerialPortLines() {
    const QHash<QString, QString> stable = SerialByIdNames();
    QStringList lines;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        const QString path = port.systemLocation();
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const QString usb = port.hasVendorIdentifier() && port.hasProductIdentifier()
                                ? Hex4(port.vendorIdentifier()) + QLatin1Char(':') + Hex4(port.productIdentifier())
                                : QString();
        lines << QStringList{path,
                             OrDash(stable.value(canonical.isEmpty() ? path : canonical)),
                             OrDash(port.description()),
                             OrDash(port.manufacturer()),
                             OrDash(port.serialNumber()),
                             OrDash(usb)}
                     .join(QLatin1Char('\t'));
    }
    lines.sort();
    return lines;
}

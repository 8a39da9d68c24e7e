/*
 * Lists the serial ports Qt reports, joined with udev's by-id links. Each call builds a fresh map
 * from a link's resolved target to the link, then looks up each port by its own resolved path.
 */
#include "SerialDevices.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <algorithm>

namespace {
const char kById[] = "/dev/serial/by-id";

// The stable names udev gives USB adapters, by the device they point to.
QHash<QString, QString> StableNames() {
    QHash<QString, QString> names;
    // Device nodes are listed only with System; if the directory is absent the list is empty and
    // every byId stays empty.
    const QFileInfoList links = QDir(QString::fromLatin1(kById)).entryInfoList(QDir::System | QDir::Files);
    for (const QFileInfo &link : links) {
        const QString target = link.canonicalFilePath();
        // A dangling link resolves to an empty path; of several links to one device, the first
        // listed wins.
        if (!target.isEmpty() && !names.contains(target))
            names.insert(target, link.absoluteFilePath());
    }
    return names;
}

// Zero-padded to four lowercase digits: 0x403 gives "0403".
QString Hex4(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')); }
}  // namespace

TSerialDevices SystemSerialDevices() {
    const QHash<QString, QString> stable = StableNames();
    TSerialDevices devices;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        TSerialDevice d;
        d.path = port.systemLocation();
        const QString canonical = QFileInfo(d.path).canonicalFilePath();
        d.byId = stable.value(canonical.isEmpty() ? d.path : canonical);
        d.description = port.description().trimmed();
        d.manufacturer = port.manufacturer().trimmed();
        d.serialNumber = port.serialNumber().trimmed();
        if (port.hasVendorIdentifier() && port.hasProductIdentifier())
            d.usbId = Hex4(port.vendorIdentifier()) + QLatin1Char(':') + Hex4(port.productIdentifier());
        devices << d;
    }
    // Compares text, not numbers: /dev/ttyUSB10 sorts before /dev/ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const TSerialDevice &a, const TSerialDevice &b) { return a.path < b.path; });
    return devices;
}

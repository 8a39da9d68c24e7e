#include "GangDevices.h"

#include "SerialDevices.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

QStringList DefaultPortGlobs() {
    return {QStringLiteral("/dev/serial/by-id/*"), QStringLiteral("/dev/ttyUSB*"), QStringLiteral("/dev/ttyACM*")};
}

QList<TGangDevice> MatchDevices(const QStringList &globs) {
    QList<TGangDevice> devices;
    QSet<QString> targets;
    for (const QString &glob : globs) {
        const QFileInfo pattern(glob);
        QDir folder(pattern.path());
        const QStringList names = folder.entryList({pattern.fileName()},
                                                   QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::Name);
        for (const QString &name : names) {
            const QFileInfo entry(folder.filePath(name));
            const QString target = entry.canonicalFilePath();  // empty for a dangling link
            if (target.isEmpty() || entry.isDir() || targets.contains(target))
                continue;
            targets.insert(target);
            TGangDevice device;
            device.path = entry.absoluteFilePath();
            device.target = target;
            devices.append(device);
        }
    }
    return devices;
}

void DescribeDevices(QList<TGangDevice> *devices) {
    if (devices->isEmpty())
        return;
    const TSerialDevices present = SystemSerialDevices();
    for (TGangDevice &device : *devices) {
        for (const TSerialDevice &serial : present) {
            if (QFileInfo(serial.path).canonicalFilePath() != device.target)
                continue;
            device.byId = serial.byId;
            device.description = serial.description;
            device.usbSerial = serial.serialNumber;
            break;
        }
    }
}

// Which serial devices the gang view shows as rows: whatever the port globs
// match now, looked for again every half second by the view.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct TGangDevice {
    QString path;    // as the glob matched it: the row's key and the run's port (bytes as RawNames.h keeps them)
    QString target;  // where it leads (links resolved): one device is one row
    // The node's own identity: udev makes the node anew at each plugging, so
    // a board re-plugged at the same path, even to the same device number,
    // has another one. Names alone cannot tell two pluggings apart.
    QString node;
    QString byId;    // its /dev/serial/by-id name, or empty
    QString description;
    QString usbSerial;
    // The /dev/serial/by-id name where there is one, else the path.
    QString Name() const { return byId.isEmpty() ? path : byId; }
};

// Whether `target` (a resolved path) is a device worth a row.
using TDeviceFilter = std::function<bool(const QString &target)>;

// Every USB serial device: the stable by-id names first, so a device that has
// one is shown (and run) under it, then ttyUSB* and ttyACM*.
QStringList DefaultPortGlobs();

// A serial device: a character device that is a terminal (a serial port, a
// USB adapter, a pseudo-terminal), told by its device number without opening
// it, since opening a serial port resets many boards.
bool IsSerialDevice(const QString &target);

// The existing entries `globs` match that `isDevice` takes, in glob order and
// by name within one glob; a link that leads nowhere is no device. An entry
// leading where an earlier one does is left out. Only the last part of a glob
// may hold wildcards (* ? [...]). Names are matched as the bytes they are.
// Paths and targets only: see DescribeDevices.
QList<TGangDevice> MatchDevices(const QStringList &globs, const TDeviceFilter &isDevice = IsSerialDevice);

// Fills in the by-id name, description and USB serial number of `devices`
// (the slower part, done for new rows only).
void DescribeDevices(QList<TGangDevice> *devices);

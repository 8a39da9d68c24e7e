// Which serial devices the gang view shows as rows: whatever the port globs
// match now, looked for again every half second by the view.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct TGangDevice {
    QString path;    // as the glob matched it: the row's key and the run's port
    QString target;  // where it leads (links resolved): one device is one row
    QString byId;    // its /dev/serial/by-id name, or empty
    QString description;
    QString usbSerial;
    // The /dev/serial/by-id name where there is one, else the path.
    QString Name() const { return byId.isEmpty() ? path : byId; }
};

// Every USB serial device: the stable by-id names first, so a device that has
// one is shown (and run) under it, then ttyUSB* and ttyACM*.
QStringList DefaultPortGlobs();

// The existing entries `globs` match, in glob order and by name within one
// glob; a link that leads nowhere is no device. An entry leading where an
// earlier one does is left out. Only the last part of a glob may hold
// wildcards (* ? [...]). Paths and targets only: see DescribeDevices.
QList<TGangDevice> MatchDevices(const QStringList &globs);

// Fills in the by-id name, description and USB serial number of `devices`
// (the slower part, done for new rows only).
void DescribeDevices(QList<TGangDevice> *devices);

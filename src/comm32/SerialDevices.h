// The serial devices this machine has: what the window's port list offers
// past COM1..COM6 and what `upload --list-ports` prints. One source for both;
// tests put made-up devices in its place.
#pragma once

#include <QList>
#include <QString>

#include <functional>

struct TSerialDevice {
    QString path;          // the device, e.g. /dev/ttyUSB0
    QString byId;          // its /dev/serial/by-id link; empty when udev made none
    QString description;   // e.g. "FT232R USB UART"; empty when unknown
    QString manufacturer;
    QString serialNumber;
    QString usbId;         // vendor:product in hex, e.g. "0403:6001"; empty when not USB
};
using TSerialDevices = QList<TSerialDevice>;
using TSerialDeviceSource = std::function<TSerialDevices()>;

// The devices present now, sorted by path (realised with the serial component).
TSerialDevices SystemSerialDevices();

// `upload --list-ports`: the serial devices this machine has, so an operator
// or a script can tell which adapter is which before mapping it to a COMn.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// One line a device: path, /dev/serial/by-id name, description, manufacturer,
// serial number and USB vendor:product, separated by tabs, "-" for unknown.
QStringList SerialPortLines();

// The stable names udev gives USB adapters in /dev/serial/by-id, by the
// device each leads to (links resolved).
QHash<QString, QString> SerialByIdNames();

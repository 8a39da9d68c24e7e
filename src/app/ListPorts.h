// `upload --list-ports`: the serial devices this machine has, so an operator
// or a script can tell which adapter is which before mapping it to a COMn.
#pragma once

#include "SerialDevices.h"

#include <QStringList>

// One line a device, in the order given: path, /dev/serial/by-id name,
// description, manufacturer, serial number and USB vendor:product, separated
// by tabs, "-" for unknown; a control character inside a field as \xNN.
QStringList SerialPortLines(const TSerialDevices &devices);

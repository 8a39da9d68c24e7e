// The window's port list past COM1..COM6: every serial device present that is
// not already one of them, brought up to date each time the list drops down,
// so an adapter plugged in after start can be chosen from the window.
#pragma once

#include "SerialDevices.h"

#include <QString>

class TForm1;

// The entry a device gets: its name in /dev with its description, as in
// "ttyUSB0 — FT232R USB UART".
QString PortListText(const TSerialDevice &device);

// Lists `devices` after COM6, dropping the entries of devices that are gone.
// The entry at index n is the port COM(n+1) and designates its device by the
// device's /dev/serial/by-id link where it has one (that name survives a
// re-plug), else by its path; so the run opens it through the ordinal the
// list's index gives, as it opens COM1..COM6. The chosen entry stays chosen
// while its device is there. While a run is going nothing changes: the run's
// port stays the one it was started on.
void ListSerialDevices(TForm1 &form, const TSerialDevices &devices);

// Lists what `source` finds now, and again each time the list drops down.
void FollowSerialDevices(TForm1 &form, TSerialDeviceSource source);

// The COM ports the system has now, by number (COM7 is 7), in order: the
// device names Windows defines (QueryDosDevice) and the serial ports its
// drivers list (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM). Nothing is opened.
#pragma once

#include <vector>

std::vector<int> PresentComPorts();

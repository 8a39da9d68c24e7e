// `simple-upload --batch` on the Windows console: one run of the upload
// engine on the Win32 serial component with nobody watching. The log goes to
// standard output and the message boxes to standard error as they happen;
// the run's ending becomes the exit status. Ctrl-C, Ctrl-Break and the
// console closing cancel the run as Cancel does.
#pragma once

#include "ConsoleOptions.h"
#include "Endings.h"
#include "RunTypes.h"

#include <string>

// The ending a console's control event cancels a run with, by the POSIX
// signal it stands for: Ctrl-C is SIGINT's (130). Ctrl-Break is what another
// program sends a console program's process group to end it (Ctrl-C cannot
// be sent to a group), as kill sends SIGTERM, and the console closing, the
// user logging off and the system shutting down are SIGTERM's at a system's
// end: those are 143. TEnding::None for an event of no such meaning.
TEnding EndingOfConsoleEvent(unsigned long ctrlType);

// The progress line a console's standard error shows while the run goes,
// redrawn in place, as the Linux program's on a terminal: the gauge, then the
// handshake, or the block of how many, the kB sent and their rate, and the
// time left or the flash write. `seconds`: since the first block went.
std::string ProgressLine(int percent, const TBlockProgress &blocks, double seconds);

// Makes FOLDER (or FOLDER\simple.dat's folder) the current one. False with a
// one-line reason that names the argument, the current folder unchanged.
bool EnterConsoleStartFolder(const std::string &argument, std::string *error);

// Runs one upload and returns the exit status.
int RunConsoleBatch(const TConsoleOptions &options);

// --list-ports: the machine's COM ports, a line each, in the Linux program's
// fields (path, by-id name, description, maker, serial, USB id; "-" for one
// Windows does not say). From the system's list of serial ports
// (HARDWARE\DEVICEMAP\SERIALCOMM) and the DOS device names.
std::vector<std::string> ConsolePortLines();

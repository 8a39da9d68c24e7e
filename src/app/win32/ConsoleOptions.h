// The command line of the console program on Windows (simple-upload.com):
// the unattended run's options where they apply on Windows, read by a small
// parser of its own. The Linux program's parser is QCommandLineParser, and
// there is no Qt for Windows to build it with; this one takes the same
// spellings (--name VALUE, --name=VALUE, -name, --) and refuses with the
// Linux program's words, and refuses what only the Linux build has in one
// line that says so. Texts and values are UTF-8.
#pragma once

#include "RunTypes.h"

#include <string>
#include <utility>
#include <vector>

struct TConsoleOptions {
    bool help = false;
    bool batch = false;
    bool listPorts = false;
    int select = 0;          // index in the port list: COM1 is 0
    int timeoutSeconds = 0;  // 0: no limit
    int pollMs = kDefaultPollMs;
    std::string folder;      // FOLDER or FOLDER\simple.dat; empty: the current folder
    std::vector<std::pair<std::string, std::string>> ports;  // COMn, the device it opens
    std::string expectSha256;  // lower-case hex, or empty
    bool events = false;       // --events: the event stream on standard output
};

// Parses `args` (the program's name first). False with a one-line reason
// when the command line is refused.
bool ParseConsoleCommandLine(const std::vector<std::string> &args, TConsoleOptions *options, std::string *error);

// The device a port of the list designates: --port's, else its own (\\.\COMn).
TPortChoice ConsolePortChoice(const TConsoleOptions &options);

// What --help prints, for the program installed as `program`.
std::string ConsoleHelpText(const std::string &program);

// Text for a console or a log file: characters outside printable ASCII (a
// device's byte stands as the character of its number) as \xNN, those from
// U+0100 on as they are; bytes that are no UTF-8 as \xNN too.
std::string EscapeForTerminal(const std::string &utf8);
// A value quoted in a one-line message: control characters as \xNN.
std::string ShowInLine(const std::string &utf8);

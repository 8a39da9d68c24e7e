// Text between our programs (UTF-8, names as the file system's bytes) and
// Windows (UTF-16), and Windows' own words for an error: one way for every
// Windows layer (the image's files, the serial component, the window, the
// console).
#pragma once

#include <string>

// Bytes as Windows takes them: UTF-8 where they are valid UTF-8 (what our
// texts and current editors give), else the ANSI code page's (CP_ACP, which
// older editors such as Notepad before 2019 save simple.dat in).
std::wstring Wide(const std::string &bytes);
std::string Utf8(const std::wstring &wide);

// Windows' reason for `error` on one line, as strerror gives one on POSIX:
// line breaks as spaces, no blanks at the end, and without its closing full
// stop unless `keepFullStop`; "system error N" when Windows has no words for it.
std::string SystemReason(unsigned long error, bool keepFullStop = false);

// The current folder's name, in UTF-8; empty when it cannot be told.
std::string WorkingFolder();

// Text as a message shows it, whatever bytes it holds: each byte that is no
// part of a well-formed UTF-8 character as \xNN, as names are shown
// everywhere, and the characters a caller picks (control characters, say)
// by their number too.
#pragma once

#include <string>

std::string EscapeText(const std::string &utf8, bool (*escaped)(int codePoint) = nullptr);

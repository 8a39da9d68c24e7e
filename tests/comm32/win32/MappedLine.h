// What the tests under Wine on a COM port mapped to the simulated loader's
// pseudo-terminal (on_mapped_line.sh) share: the script's word on the line,
// the check that the registry maps the port to that line and nothing else
// before anything opens it, the loader's folder on Wine's drive Z:, and the
// image the runs send.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace mapped_line {

constexpr size_t kImageBytes = 983040;

inline std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

inline std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

inline std::string Narrow(const std::wstring &text) {
    std::string s;
    for (wchar_t c : text)
        s += c < 0x80 ? char(c) : '?';
    return s;
}

// The device Wine's registry maps a COM port to; empty when it maps none.
inline std::string MappedDevice(const std::string &com) {
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Wine\\Ports", Wide(com).c_str(), RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return {};
    return Narrow(value);
}

inline bool IsPseudoTerminal(const std::string &path) {
    const std::string prefix = "/dev/pts/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// A Linux folder as Wine's drive Z: shows it.
inline std::string OnDriveZ(const std::string &unixPath) {
    std::string path = "Z:" + unixPath;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

inline std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Code-like bytes for the first `codeBytes`, then erased flash. With 48 KiB
// of code an image is some 47 blocks once compressed; with a few, about 33,
// the fewest an image comes to.
inline std::string TestImage(size_t codeBytes = 48 * 1024) {
    std::mt19937 random(983040);
    std::string image;
    while (image.size() < codeBytes)
        image += char(random() % 251);
    image.resize(kImageBytes, '\xFF');
    return image;
}

// The line on_mapped_line.sh made: the COM port, the loader's
// pseudo-terminal and its folder.
struct TMappedLine {
    std::string com, pty, folder;
};

// The script's line, checked: a test opens its port only when the registry
// maps it to the pseudo-terminal the script made, never to anything else.
inline testing::AssertionResult TheScriptsLine(TMappedLine *line) {
    line->com = Env("UPLOAD_TEST_COM");
    line->pty = Env("UPLOAD_TEST_PTY");
    line->folder = Env("UPLOAD_TEST_FOLDER");
    if (line->com.empty() || line->folder.empty())
        return testing::AssertionFailure() << "run through on_mapped_line.sh";
    if (!IsPseudoTerminal(line->pty))
        return testing::AssertionFailure() << "not a pseudo-terminal: \"" << line->pty << "\"; refusing to open "
                                           << line->com;
    if (MappedDevice(line->com) != line->pty)
        return testing::AssertionFailure() << "the registry maps " << line->com << " to \"" << MappedDevice(line->com)
                                           << "\", not to the test's line; refusing to open it";
    return testing::AssertionSuccess();
}

}  // namespace mapped_line

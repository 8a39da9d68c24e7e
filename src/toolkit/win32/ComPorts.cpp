/*
 * Gathers port numbers from two sources into one vector, then sorts it and removes repeats, so a
 * port known to both is listed once. Both collectors pass each name through the same parser, whose
 * 0 means the name is skipped.
 */
#include "ComPorts.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace {
// COMn's number; 0 for any other name.
int ComNumber(const std::wstring &name) {
    // The length limit leaves one to three digits, so n stays at 999 or below.
    if (name.size() < 4 || name.size() > 6 || std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O' ||
        std::towupper(name[2]) != L'M')
        return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9')
            return 0;
        n = n * 10 + (name[i] - L'0');
    }
    // COM255 is the highest accepted; COM256 gives 0, and COM0 is skipped too because its number
    // is 0.
    return n <= 255 ? n : 0;
}

void FromDosDevices(std::vector<int> *ports) {
    std::wstring names(64 * 1024, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD n = QueryDosDeviceW(nullptr, names.data(), DWORD(names.size()));
        if (n > 0) {
            names.resize(n);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return;
        names.resize(names.size() * 2);
    }
    // Names lie end to end, each closed by a zero, with an empty name last; after COM7 the step is
    // five characters.
    for (size_t at = 0; at < names.size() && names[at];) {
        const std::wstring name(names.c_str() + at);
        if (const int n = ComNumber(name))
            ports->push_back(n);
        at += name.size() + 1;
    }
}

void FromSerialComm(std::vector<int> *ports) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256], data[64];
        DWORD nameLength = 256, dataSize = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE *>(data), &dataSize) !=
            ERROR_SUCCESS)
            break;
        if (type == REG_SZ && dataSize >= sizeof(wchar_t)) {
            // Registry strings may lack a terminator, so one is written here; 63 caps the index at
            // the array's last element.
            data[std::min<size_t>(dataSize / sizeof(wchar_t), 63)] = L'\0';
            if (const int n = ComNumber(data))
                ports->push_back(n);
        }
    }
    RegCloseKey(key);
}
}  // namespace

std::vector<int> PresentComPorts() {
    std::vector<int> ports;
    FromDosDevices(&ports);
    FromSerialComm(&ports);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

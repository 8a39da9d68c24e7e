/*
 * Converts text between UTF-8 and the UTF-16 that Windows calls take, and uses that to report
 * system errors and the current folder. The conversions ask Windows for the length first, then
 * fill a string of that size. Failures come back as empty strings, except that SystemReason falls
 * back to a numbered message.
 */
#include "Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

std::wstring Wide(const std::string &bytes) {
    if (bytes.empty() || bytes.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(bytes.size());
    for (const UINT page : {UINT(CP_UTF8), UINT(CP_ACP)}) {
        // The flag makes invalid UTF-8 fail with 0 units, which moves the loop on to CP_ACP;
        // without it bad bytes would be replaced and the second page never tried.
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int units = MultiByteToWideChar(page, flags, bytes.data(), length, nullptr, 0);
        if (units <= 0)
            continue;
        std::wstring wide(static_cast<size_t>(units), L'\0');
        MultiByteToWideChar(page, flags, bytes.data(), length, wide.data(), units);
        return wide;
    }
    return {};
}

std::string Utf8(const std::wstring &wide) {
    if (wide.empty() || wide.size() > INT_MAX)
        return {};
    const int units = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

std::string SystemReason(unsigned long error, bool keepFullStop) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring reason = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    std::replace(reason.begin(), reason.end(), L'\r', L' ');
    std::replace(reason.begin(), reason.end(), L'\n', L' ');
    while (!reason.empty() && (reason.back() == L' ' || (!keepFullStop && reason.back() == L'.')))
        reason.pop_back();
    return reason.empty() ? "system error " + std::to_string(error) : Utf8(reason);
}

std::string WorkingFolder() {
    const DWORD units = GetCurrentDirectoryW(0, nullptr);
    if (units == 0)
        return {};
    // The first call counts the terminating null, the second does not: C:\Temp gives 8, then 7. A
    // second result of 8 or more means the folder changed in between.
    std::wstring name(units, L'\0');
    const DWORD got = GetCurrentDirectoryW(units, name.data());
    if (got == 0 || got >= units)
        return {};
    name.resize(got);
    return Utf8(name);
}

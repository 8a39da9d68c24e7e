// simple-upload.exe: the uploader's window on Windows. Started with a folder
// (FOLDER or FOLDER\simple.dat, as "Open with" gives it) it works there, else
// in the folder it was started in.
#include "Comm32.h"
#include "UploadMain.h"
#include "Win32Toolkit.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {
// The folder an argument names: FOLDER itself, or the folder of FOLDER\simple.dat.
std::wstring FolderOf(const std::wstring &argument) {
    const size_t slash = argument.find_last_of(L"\\/");
    const std::wstring last = argument.substr(slash == std::wstring::npos ? 0 : slash + 1);
    if (CompareStringOrdinal(last.c_str(), -1, L"simple.dat", -1, TRUE) != CSTR_EQUAL)
        return argument;
    if (slash == std::wstring::npos)
        return L".";
    return argument.substr(0, slash == 0 || argument[slash - 1] == L':' ? slash + 1 : slash);
}

// A start refused: one line on standard error for scripts, the same reason in
// a box for whoever started the window from the desktop, and status 2.
int RefuseAtStart(const std::string &line) {
    std::fprintf(stderr, "simple-upload: %s\n", line.c_str());
    std::fflush(stderr);
    MessageBoxW(nullptr, WideText("Simple upload cannot start:\n\n" + line).c_str(), L"Simple upload",
                MB_OK | MB_ICONERROR);
    return ExitCodeOf(TEnding::CommandLine);
}

std::string Reason(DWORD error) {
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512,
                             nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.'))
        --n;
    return n ? Utf8Text(std::wstring(text, n)) : "error " + std::to_string(error);
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc > 2)
        return RefuseAtStart("one folder at most, not " + std::to_string(argc - 1) + " arguments");
    if (argc == 2) {
        const std::wstring folder = FolderOf(argv[1]);
        if (!SetCurrentDirectoryW(folder.c_str()))
            return RefuseAtStart(Utf8Text(folder) + ": " + Reason(GetLastError()));
    }
    LocalFree(argv);

    TWin32Platform platform;
    TComm32 line;
    line.BaudRates = TBaudRates::_115200;
    line.DataBits = TDataBits::_8;
    line.Parities = TParities::None;
    line.StopBits = TStopBits::_1;
    int status = 0;
    {
        TForm1 form(&line, platform);
        form.Show(show);
        status = platform.RunMessageLoop();
    }
    line.Close();
    return status;
}

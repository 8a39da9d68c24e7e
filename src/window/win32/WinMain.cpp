// simple-upload.exe: the uploader's window on Windows. Started with a folder
// (FOLDER or FOLDER\simple.dat, as "Open with" gives it) it works there, else
// in the folder it was started in.
#include "Comm32.h"
#include "UploadMain.h"
#include "Win32Toolkit.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cwctype>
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
    MessageBoxW(nullptr, Wide("Simple upload cannot start:\n\n" + line).c_str(), L"Simple upload",
                MB_OK | MB_ICONERROR);
    return ExitCodeOf(TEnding::CommandLine);
}

// An option the console program answers itself: an unattended run, the port
// list, the help. Spelled as the console program takes them (one dash or
// two, any case, a value after "=").
bool ForTheConsole(const wchar_t *argument) {
    std::wstring name(argument);
    const size_t dashes = name.find_first_not_of(L'-');
    if (dashes == 0 || dashes == std::wstring::npos)
        return false;
    name = name.substr(dashes, name.find(L'=') == std::wstring::npos ? std::wstring::npos : name.find(L'=') - dashes);
    for (wchar_t &c : name)
        c = wchar_t(std::towlower(c));
    return name == L"batch" || name == L"list-ports" || name == L"help" || name == L"h";
}

// Runs the console program beside this one on the same arguments, its
// standard handles this program's, and gives its exit status: a script that
// names the .exe (`wine simple-upload.exe --batch ...`) gets the run it asked for.
int RunOnTheConsole() {
    wchar_t self[MAX_PATH];
    std::wstring program(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"simple-upload.com";
    std::wstring command = L"\"" + program + L"\" " + PathGetArgsW(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return int(status);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i)
        if (ForTheConsole(argv[i])) {
            LocalFree(argv);
            const int status = RunOnTheConsole();
            if (status < 0)
                return RefuseAtStart("cannot start simple-upload.com beside this program: " + SystemReason(GetLastError()));
            return status;
        }
    if (argc > 2)
        return RefuseAtStart("one folder at most, not " + std::to_string(argc - 1) + " arguments");
    if (argc == 2) {
        const std::wstring folder = FolderOf(argv[1]);
        if (!SetCurrentDirectoryW(folder.c_str()))
            return RefuseAtStart(Utf8(folder) + ": " + SystemReason(GetLastError()));
    }
    LocalFree(argv);

    TWin32Platform platform;
    TComm32 line;
    SetLoaderLine(line);
    int status = 0;
    {
        TForm1 form(&line, platform);
        form.Show(show);
        status = platform.RunMessageLoop();
    }
    line.Close();
    return status;
}

// simple-upload.com: the console program on Windows. Typed as
// `simple-upload`, cmd and PowerShell take the .com before the window's
// simple-upload.exe beside it (PATHEXT), so a script gets a console
// program: its standard output and error, and its exit status waited for.
// It runs --batch, --list-ports and --help itself; anything else is the
// window's, which it starts with the same arguments and leaves running.
#include "ConsoleOptions.h"
#include "ConsoleRun.h"
#include "Endings.h"
#include "Win32Text.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Arguments() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(Utf8(argv[i]));
    LocalFree(argv);
    return args;
}

void Say(FILE *stream, const std::string &text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// The command line after the program's own name, as it was typed.
const wchar_t *ArgumentsTyped() {
    const wchar_t *line = GetCommandLineW();
    // The name ends at the first blank outside quotes, as the system reads it.
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
        if (*line == L'"')
            quoted = !quoted;
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

// The window: simple-upload.exe beside this program, given the same arguments.
int StartWindow() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self, n);
    const size_t dot = program.find_last_of(L'.');
    program = program.substr(0, dot) + L".exe";
    std::wstring command = L"\"" + program + L"\" " + ArgumentsTyped();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        const DWORD error = GetLastError();
        Say(stderr, "upload: cannot start the window, " + Utf8(program) + ": error " +
                        std::to_string(error) + "\n");
        return ExitCodeOf(TEnding::NoDisplay);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

}  // namespace

int main() {
    // Lines end in a line feed alone, as the run's log does and as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
        SetConsoleOutputCP(CP_UTF8);
    TConsoleOptions options;
    std::string error;
    if (!ParseConsoleCommandLine(Arguments(), &options, &error)) {
        Say(stderr, "upload: " + error + " (see upload --help)\n");
        return ExitCodeOf(TEnding::CommandLine);
    }
    if (options.help) {
        Say(stdout, ConsoleHelpText("simple-upload"));
        return 0;
    }
    if (options.listPorts) {
        const std::vector<std::string> lines = ConsolePortLines();
        for (const std::string &line : lines)
            Say(stdout, line + "\n");
        if (lines.empty())
            Say(stderr, "upload: no serial ports found\n");
        return 0;
    }
    if (!options.batch)
        return StartWindow();
    if (!options.folder.empty() && !EnterConsoleStartFolder(options.folder, &error)) {
        Say(stderr, "upload: " + error + "\n");
        return ExitCodeOf(TEnding::CommandLine);
    }
    return RunConsoleBatch(options);
}

// Simple upload as setup.exe installs it, looked at from inside Windows
// (Wine): install_and_remove.sh installs it silently into a prefix of its
// own, runs the Installed tests, uninstalls it silently and runs the Removed
// ones (which it also runs before installing, to show the prefix was clean).
// The programs run here open no serial port: --help, and a window that is
// closed before anyone clicks Start.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <string>

namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SimpleUpload";
const char kCaption[] = "Simple upload program(20020930)";

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t *path = nullptr;
    std::wstring folder;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK)
        folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::wstring InstallFolder() { return KnownFolder(FOLDERID_ProgramFiles) + L"\\Simple upload"; }
std::wstring StartMenuEntry() { return KnownFolder(FOLDERID_CommonPrograms) + L"\\Simple upload.lnk"; }

std::string Narrow(const std::wstring &text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool Exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A value of the machine's uninstall entry; "(none)" when it has none.
std::wstring UninstallValue(const wchar_t *name) {
    wchar_t value[2048];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"(none)";
    return value;
}

bool UninstallKeyExists() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A program's end: its exit status and what it wrote on standard output.
struct Ended {
    bool started = false, ended = false;
    DWORD status = 0;
    std::string output;
};

// Runs `command` in `folder` with standard output on a pipe, waiting at most
// 30 s (a loaded machine's Wine starts a program in well under that).
Ended RunCapturing(std::wstring command, const std::wstring &folder) {
    Ended result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return result;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    result.started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                    folder.c_str(), &startup, &process);
    CloseHandle(write);
    if (result.started) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0)
            result.output.append(buffer, n);
        result.ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
        if (!result.ended)
            TerminateProcess(process.hProcess, 1);
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(read);
    return result;
}

// The top-level window of process `pid` with the window's caption, if any.
HWND WindowOf(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM context) -> BOOL {
            auto *s = reinterpret_cast<Search *>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t caption[256] = L"";
            GetWindowTextW(hwnd, caption, 256);
            if (owner == s->pid && IsWindowVisible(hwnd) && Narrow(caption) == kCaption) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

// A fresh empty folder for a program to start in.
std::wstring EmptyFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"simple-upload-start-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

const wchar_t *const kInstalledFiles[] = {L"simple-upload.exe", L"simple-upload.com", L"LZSSDLL.DLL",
                                          L"README.txt", L"LICENSE.txt", L"uninstall.exe"};

class Installed : public testing::Test {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }
    const std::wstring folder = InstallFolder();
};

TEST_F(Installed, EveryFileIsInProgramFiles) {
    ASSERT_TRUE(IsFolder(folder)) << Narrow(folder);
    for (const wchar_t *file : kInstalledFiles)
        EXPECT_TRUE(Exists(folder + L"\\" + file)) << "missing: " << Narrow(folder + L"\\" + file);
    // The simulated loader is a Linux program: it is not shipped.
    EXPECT_FALSE(Exists(folder + L"\\simloader.exe"));
}

TEST_F(Installed, AddRemoveProgramsListsItForTheMachine) {
    ASSERT_TRUE(UninstallKeyExists()) << "no HKLM uninstall entry";
    const char *version = std::getenv("UPLOAD_PACKAGE_VERSION");
    ASSERT_NE(version, nullptr) << "run through install_and_remove.sh";
    EXPECT_EQ(Narrow(UninstallValue(L"DisplayName")), "Simple upload");
    EXPECT_EQ(Narrow(UninstallValue(L"DisplayVersion")), version);
    EXPECT_EQ(UninstallValue(L"InstallLocation"), folder);
    EXPECT_EQ(UninstallValue(L"UninstallString"), L"\"" + folder + L"\\uninstall.exe\"");
    EXPECT_EQ(UninstallValue(L"QuietUninstallString"), L"\"" + folder + L"\\uninstall.exe\" /S");
}

TEST_F(Installed, StartMenuEntryStartsTheWindowInTheSharedDocuments) {
    const std::wstring entry = StartMenuEntry();
    ASSERT_TRUE(Exists(entry)) << "no Start-menu entry at " << Narrow(entry);
    IShellLinkW *link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void **>(&link)),
              S_OK);
    IPersistFile *file = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)), S_OK);
    ASSERT_EQ(file->Load(entry.c_str(), STGM_READ), S_OK);
    wchar_t target[MAX_PATH] = L"", start[MAX_PATH] = L"";
    link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetWorkingDirectory(start, MAX_PATH);
    file->Release();
    link->Release();
    EXPECT_EQ(std::wstring(target), folder + L"\\simple-upload.exe");
    EXPECT_EQ(std::wstring(start), KnownFolder(FOLDERID_PublicDocuments));
    EXPECT_TRUE(IsFolder(start)) << Narrow(start);
}

TEST_F(Installed, ConsoleProgramAnswersHelp) {
    const Ended help = RunCapturing(L"\"" + folder + L"\\simple-upload.com\" --help", EmptyFolder());
    ASSERT_TRUE(help.started) << "the installed simple-upload.com did not start";
    ASSERT_TRUE(help.ended) << "--help did not end within 30 s";
    EXPECT_EQ(help.status, 0u) << help.output;
    EXPECT_EQ(help.output.rfind("Usage: simple-upload ", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--batch"), std::string::npos) << help.output;
}

// Started as the Start menu starts it, the window opens with its caption and
// the program ends 0 when it is closed.
TEST_F(Installed, WindowOpensAndEndsWhenClosed) {
    std::wstring command = L"\"" + folder + L"\\simple-upload.exe\"";
    const std::wstring start = EmptyFolder();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, start.c_str(), &startup,
                               &process))
        << "error " << GetLastError();
    HWND window = nullptr;
    for (int waited = 0; !window && waited < 30000; waited += 50) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
            break;
        window = WindowOf(process.dwProcessId);
    }
    DWORD status = STILL_ACTIVE;
    if (window) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 1);
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_NE(window, nullptr) << "no window captioned \"" << kCaption << "\" within 30 s (status " << status << ")";
    EXPECT_EQ(status, 0u) << "closed, the window's program ended " << status;
}

TEST(Removed, NothingOfItIsLeft) {
    const std::wstring folder = InstallFolder();
    for (const wchar_t *file : kInstalledFiles)
        EXPECT_FALSE(Exists(folder + L"\\" + file)) << "left: " << Narrow(folder + L"\\" + file);
    EXPECT_FALSE(Exists(folder)) << "the program's folder is left";
    EXPECT_FALSE(Exists(StartMenuEntry())) << "the Start-menu entry is left";
    EXPECT_FALSE(UninstallKeyExists()) << "Add/Remove Programs still lists it";
}

}  // namespace

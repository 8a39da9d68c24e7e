#include "ConsoleRun.h"

#include "Comm32.h"
#include "ConsoleOutput.h"
#include "EventLine.h"
#include "UploadEngine.h"
#include "Win32Text.h"
#include "Win32Pacing.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// How often the progress line is redrawn.
constexpr unsigned long long kProgressMs = 200;
// How long a log line waits for the progress line to be cleared first.
constexpr unsigned kClearWaitMs = 50;
// At the end, output still queued for a reader that takes nothing for this
// long is given up, so a stopped reader cannot hold the exit.
constexpr unsigned kOutputStallMs = 500;


// The image's SHA-256 in lower-case hex, by Windows' own hash provider;
// empty if it has none.

std::string Sha256Hex(const uint8_t *bytes, size_t size) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return {};
    unsigned char digest[32];
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    ok = ok && BCryptHashData(hash, const_cast<PUCHAR>(bytes), ULONG(size), 0) == 0;
    ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok)
        return {};
    std::string hex;
    const char digits[] = "0123456789abcdef";
    for (unsigned char b : digest)
        hex += std::string{digits[b >> 4], digits[b & 0xF]};
    return hex;
}

// ------------------------------------------------------ the console's events

// The first control event, and when it came; a second one ends the program
// at once, as a second signal does on Linux.
std::atomic<unsigned long> g_event{0};
std::atomic<unsigned long long> g_eventTick{0};
std::atomic<int> g_events{0};

BOOL WINAPI OnConsoleEvent(DWORD type) {
    const TEnding ending = EndingOfConsoleEvent(type);
    if (ending == TEnding::None)
        return FALSE;
    if (g_events.fetch_add(1) > 0)
        ExitProcess(UINT(ExitCodeOf(ending)));
    g_eventTick = GetTickCount64();
    g_event = type;
    // The console closing (or the session ending) ends the process once this
    // returns: the run unwinds meanwhile and the program exits by itself,
    // within the few seconds Windows allows.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

// ---------------------------------------------------------- the run's parts

// What the run tells, as it happens: the log on standard output, the boxes on
// standard error, --expect-sha256's check of the image read, and on a
// console's standard error the progress line.
class TConsoleObserver : public TRunObserver {
public:
    TConsoleObserver(TConsoleOutput &out, TConsoleOutput &err, const std::string &expectSha256, bool events)
        : out_(out), err_(err), expectSha256_(expectSha256), events_(events),
          progressShown_(!events && ProgressLineWanted()) {}
    void LogLine(const std::string &line) override {
        if (events_)
            return Event(EventLine::LogEvent(line));
        ClearProgress();
        out_.Write(EscapeForTerminal(line) + "\n");
    }
    void Box(const std::string &text) override {
        ClearProgress();
        err_.Write("upload: " + EscapeForTerminal(text) + "\n");
        if (events_)
            Event(EventLine::BoxEvent(text));
    }
    void Gauge(int percent) override {
        percent_ = percent;
        Progress();
    }
    void BlocksMoved(const TBlockProgress &blocks) override {
        blocks_ = blocks;
        if (blocks.block > 0 && firstBlock_ == 0)
            firstBlock_ = GetTickCount64();
        Progress();
    }
    // The event stream's first and last events: where the run goes, and how it ended.
    void Started(const TPortChoice &port, const std::string &folder) {
        if (events_)
            Event(EventLine::StartEvent(port.name, ShowInLine(port.device), ShowInLine(folder),
                                        std::int64_t(GetCurrentProcessId())));
    }
    void Ended(const TRunEnd &end, double seconds) {
        if (events_)
            Event(EventLine::EndEvent(end, seconds));
    }
    TImageVerdict ImageRead(const std::string &name, const uint8_t *image) override {
        const std::string sha256 =
            events_ || !expectSha256_.empty() ? Sha256Hex(image, size_t(kImageSize)) : std::string();
        if (events_)
            Event(EventLine::ImageEvent(ShowInLine(name), kImageSize, sha256));
        if (expectSha256_.empty())
            return {};
        // An image replaced under its name since the script looked: refused
        // before the port opens.
        if (sha256 == expectSha256_)
            return {};
        err_.Write("upload: --expect-sha256: the image " + EscapeForTerminal(name) + " has SHA-256 " + sha256 +
                   ", not " + expectSha256_ + "\n");
        return {TEnding::ImageChanged, {}};
    }
    // Redraws the progress line when it is due and has changed.
    void RedrawProgress() {
        const unsigned long long now = GetTickCount64();
        if (!progressShown_ || now - lastDrawn_ < kProgressMs)
            return;
        lastDrawn_ = now;
        const std::string text =
            ProgressLine(percent_, blocks_, firstBlock_ ? double(now - firstBlock_) / 1000.0 : 0.0);
        if (drawn_ && text == last_)
            return;
        last_ = text;
        err_.Write("\r" + text + "\x1b[K");
        drawn_ = true;
    }
    void ClearProgress() {
        if (!drawn_)
            return;
        err_.Write("\r\x1b[K");
        drawn_ = false;
        // The line is cleared before the log's next line comes on the console.
        err_.WaitWritten(kClearWaitMs);
    }

private:
    void Event(const EventLine::TEvent &event) { out_.Write(EventLine::Line(event)); }
    // In the event stream, progress as it moves; within a run the percent
    // only rises, and an event that says nothing new is not written again.
    void Progress() {
        if (!events_)
            return;
        eventPercent_ = std::max(eventPercent_, percent_);
        const std::string line = EventLine::Line(
            EventLine::ProgressEvent(eventPercent_, blocks_.block, blocks_.blocks, blocks_.accepted, blocks_.total));
        if (line == lastProgress_)
            return;
        lastProgress_ = line;
        out_.Write(line);
    }
    // Standard error is a console that takes the line's escapes; into a file
    // or a pipe there is no progress line.
    static bool ProgressLineWanted() {
        const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        return GetConsoleMode(err, &mode) && SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }

    TConsoleOutput &out_;
    TConsoleOutput &err_;
    std::string expectSha256_;
    const bool events_;
    const bool progressShown_;
    int eventPercent_ = 0;
    std::string lastProgress_;
    int percent_ = 0;
    TBlockProgress blocks_;
    unsigned long long firstBlock_ = 0, lastDrawn_ = 0;
    bool drawn_ = false;
    std::string last_;
};

// The Windows pacing with nobody at a window; each pass of its pump also
// looks whether the console's events or --timeout cancel the run. The first
// cancel decides: a --timeout that ran out before an event came stays the
// ending even when the program, busy, meets both at once.
class TConsolePacing : public TWin32Pacing {
public:
    TConsolePacing(int timeoutSeconds, TConsoleObserver &observer)
        : TWin32Pacing(false),
          observer_(observer),
          deadline_(timeoutSeconds > 0 ? GetTickCount64() + 1000ull * unsigned(timeoutSeconds) : ~0ull) {}
    void Attach(TUploadEngine *engine) { engine_ = engine; }
    void ProcessMessages() override {
        TWin32Pacing::ProcessMessages();
        LookForCancel();
        observer_.RedrawProgress();
    }
    void LookForCancel() {
        if (!engine_)
            return;
        if (cancel_ == TEnding::None) {
            const unsigned long event = g_event;
            const unsigned long long now = GetTickCount64();
            if (now >= deadline_ && (event == 0 || g_eventTick >= deadline_))
                cancel_ = TEnding::TimedOut;
            else if (event != 0)
                cancel_ = EndingOfConsoleEvent(event);
        }
        if (cancel_ != TEnding::None)
            engine_->RequestCancel(cancel_);
    }

private:
    TConsoleObserver &observer_;
    const unsigned long long deadline_;
    TUploadEngine *engine_ = nullptr;
    TEnding cancel_ = TEnding::None;
};

// m:ss
std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// What a name is: nothing there, a folder, something else, or a place the
// system would not look (its reason).
enum class TKind { Missing, Folder, Other, Unreachable };
TKind KindOf(const std::string &name, DWORD *why) {
    const DWORD attributes = GetFileAttributesW(Wide(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? TKind::Folder : TKind::Other;
    *why = GetLastError();
    return *why == ERROR_FILE_NOT_FOUND || *why == ERROR_PATH_NOT_FOUND ? TKind::Missing : TKind::Unreachable;
}

}  // namespace

std::string ProgressLine(int percent, const TBlockProgress &b, double seconds) {
    char text[160];
    if (b.block == 0) {
        std::snprintf(text, sizeof text, "%3d%%  handshake", percent);
        return text;
    }
    const double rate = seconds > 0 ? double(b.accepted) / seconds : 0;
    std::snprintf(text, sizeof text, "%3d%%  block %d/%d  %.1f kB sent  %.1f kB/s", percent, int(b.block),
                  int(b.blocks), double(b.accepted) / 1000.0, rate / 1000.0);
    std::string line = text;
    if (percent >= 90)
        return line + "  writing flash";
    if (rate > 0)
        line += "  " + Duration(double(b.total - b.accepted) / rate) + " left";
    return line;
}

TEnding EndingOfConsoleEvent(unsigned long ctrlType) {
    switch (ctrlType) {
    case CTRL_C_EVENT: return TEnding::SigInt;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return TEnding::SigTerm;
    default: return TEnding::None;
    }
}

bool EnterConsoleStartFolder(const std::string &argument, std::string *error) {
    if (argument.empty()) {
        *error = "an empty name is no folder";
        return false;
    }
    const std::string shown = ShowInLine(argument);
    std::string folder = argument;
    DWORD why = 0;
    const TKind kind = KindOf(argument, &why);
    if (kind == TKind::Unreachable) {
        *error = shown + ": " + SystemReason(why);
        return false;
    }
    if (kind != TKind::Folder) {
        size_t slash = argument.size();
        while (slash > 0 && !IsSeparator(argument[slash - 1]) && argument[slash - 1] != ':')
            --slash;
        std::string last = argument.substr(slash);
        std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (last != "simple.dat") {
            *error = kind == TKind::Other ? shown + ": neither a folder nor a simple.dat"
                                          : shown + ": no such file or folder";
            return false;
        }
        // "a\b\simple.dat" -> "a\b", "simple.dat" -> ".", "\simple.dat" -> "\", "C:\simple.dat" -> "C:\".
        folder = argument.substr(0, slash);
        if (folder.empty())
            folder = ".";
        else if (folder.size() > 1 && IsSeparator(folder.back()) && folder[folder.size() - 2] != ':')
            folder.pop_back();
        const TKind parent = KindOf(folder, &why);
        const std::string shownFolder = ShowInLine(folder);
        if (parent == TKind::Unreachable) {
            *error = shownFolder + ": " + SystemReason(why);
            return false;
        }
        if (parent != TKind::Folder) {
            *error = parent == TKind::Other ? shownFolder + ": not a folder" : shownFolder + ": no such folder";
            return false;
        }
    }
    if (!SetCurrentDirectoryW(Wide(folder).c_str())) {
        *error = ShowInLine(folder) + ": " + SystemReason(GetLastError());
        return false;
    }
    return true;
}

int RunConsoleBatch(const TConsoleOptions &options) {
    TConsoleOutput out(GetStdHandle(STD_OUTPUT_HANDLE));
    TConsoleOutput err(GetStdHandle(STD_ERROR_HANDLE));
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    // The serial line at 115200 bit/s 8N1, as the window's.
    TComm32 line;
    SetLoaderLine(line);
    line.CommPorts = options.select;
    const unsigned long long started = GetTickCount64();
    TConsoleObserver observer(out, err, options.expectSha256, options.events);
    TConsolePacing pacing(options.timeoutSeconds, observer);
    int status = 0;
    {
        TUploadEngine engine(line, observer, pacing);
        pacing.Attach(&engine);
        engine.SetPollMs(options.pollMs);
        engine.Listen();
        // An event that came while the program started cancels before a byte is sent.
        pacing.LookForCancel();
        const TPortChoice port = ConsolePortChoice(options);
        observer.Started(port, WorkingFolder());
        const TRunEnd end = engine.Run(port);
        // The limit ended it: the log says so, after how long and where the
        // run was.
        if (end.ending == TEnding::TimedOut)
            observer.LogLine("--timeout ran out after " + std::to_string(options.timeoutSeconds) + " s, " +
                             engine.Doing());
        status = end.ExitCode();
        observer.ClearProgress();
        observer.Ended(end, double(GetTickCount64() - started) / 1000.0);
        pacing.Attach(nullptr);
    }
    line.Close();

    if (!out.Finish(kOutputStallMs))
        err.Write("upload: the log on standard output was cut short: its reader went away or stopped reading\n");
    err.Finish(kOutputStallMs);
    return status;
}

std::vector<std::string> ConsolePortLines() {
    // COMn -> what the system calls the device behind it.
    std::map<int, std::string> ports;
    const auto number = [](const std::wstring &name) {
        if (name.size() < 4 || _wcsnicmp(name.c_str(), L"COM", 3) != 0 ||
            name.find_first_not_of(L"0123456789", 3) != std::wstring::npos || name.size() > 6)
            return 0;
        return _wtoi(name.c_str() + 3);
    };
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t device[256];
            wchar_t com[64];
            DWORD deviceSize = DWORD(std::size(device)), comSize = sizeof com, type = 0;
            const LONG r = RegEnumValueW(key, i, device, &deviceSize, nullptr, &type,
                                         reinterpret_cast<BYTE *>(com), &comSize);
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r != ERROR_SUCCESS || type != REG_SZ)
                continue;
            const std::wstring name(com, wcsnlen(com, comSize / sizeof(wchar_t)));
            if (const int n = number(name); n > 0)
                ports[n] = Utf8(device);
        }
        RegCloseKey(key);
    }
    // The DOS device names, for ports the list above does not have.
    std::wstring names(65536, L'\0');
    const DWORD n = QueryDosDeviceW(nullptr, names.data(), DWORD(names.size()));
    for (size_t at = 0; at < n && names[at];) {
        const std::wstring name(names.c_str() + at);
        at += name.size() + 1;
        const int com = number(name);
        if (com == 0 || ports.count(com))
            continue;
        wchar_t target[1024];
        const DWORD t = QueryDosDeviceW(name.c_str(), target, DWORD(std::size(target)));
        ports[com] = t > 0 ? Utf8(target) : std::string();
    }
    std::vector<std::string> lines;
    for (const auto &[com, device] : ports) {
        const std::string description = device.empty() ? "-" : ShowInLine(device);
        lines.push_back("COM" + std::to_string(com) + "\t-\t" + description + "\t-\t-\t-");
    }
    return lines;
}

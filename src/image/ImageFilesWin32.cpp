// The job folder's files on Windows: simple.dat's first line, a file's size
// and kind, and the image read whole as one version of it, under its lock.
// The messages are the POSIX build's word for word; only the system's reason
// after the colon is Windows' own text. Relative names are taken from the
// current folder, the only folder a run reads on Windows.
#include "ImageFiles.h"
#include "Win32Text.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// The longest path Win32 opens is 32,767 UTF-16 units, and no unit takes
// more than three bytes of UTF-8 (or two of an ANSI code page): a longer
// line names no file.
constexpr size_t kLongestName = 3 * 32767;



[[noreturn]] void RaiseIo(const std::string &what, const std::string &name, DWORD error = ::GetLastError()) {
    throw EInOutError(what + " " + name + ": " + SystemReason(error));
}

// Closes on every path; a failed close is an I/O error like any other.
class TFile {
public:
    // For reading; others may read, write, rename or delete it meanwhile, as
    // they may on POSIX: the settled read tells.
    explicit TFile(const std::string &name, DWORD access = GENERIC_READ, DWORD flags = FILE_ATTRIBUTE_NORMAL)
        : name_(name),
          handle_(::CreateFileW(Wide(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr)),
          error_(handle_ == INVALID_HANDLE_VALUE ? ::GetLastError() : 0) {}
    ~TFile() {
        if (IsOpen())
            ::CloseHandle(handle_);
    }
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return handle_; }
    // Why it did not open.
    DWORD Error() const { return error_; }
    void Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(handle))
            RaiseIo("cannot close", name_);
    }

private:
    std::string name_;
    HANDLE handle_;
    DWORD error_;
};

// ERROR_DIRECTORY_NOT_SUPPORTED, "An operation is not supported on a
// directory": the reason a folder gives for being no image, as EISDIR does on
// POSIX (mingw's headers lack the name).
constexpr DWORD kNotForAFolder = 336;

// What a name is before anything opens it.
enum class TKind { Missing, File, Folder, Device };

// A reserved device name (NUL, CON, AUX, COM1...) designates the device in
// any folder: opening it would open the device (a serial port, a printer), so
// it is told apart first. GetFullPathNameW turns it into \\.\NAME and opens
// nothing. `error` says why a name that is not there is missing.
TKind KindOfName(const std::string &name, DWORD *error = nullptr) {
    const std::wstring wide = Wide(name);
    wchar_t full[16];
    const DWORD length = ::GetFullPathNameW(wide.c_str(), 16, full, nullptr);
    if (length > 4 && length < 16 && std::wcsncmp(full, L"\\\\.\\", 4) == 0)
        return TKind::Device;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        if (error)
            *error = ::GetLastError();
        return TKind::Missing;
    }
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TKind::Folder : TKind::File;
}

const char *KindText(TKind kind) { return kind == TKind::Device ? "a character device" : "of another kind"; }

// What an open file is when the system says it is no file on a disk.
const char *KindOfOpen(HANDLE handle) {
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: return nullptr;
    case FILE_TYPE_CHAR: return "a character device";
    case FILE_TYPE_PIPE: return "a FIFO";
    default: return "of another kind";
    }
}

// Only a regular file has a first line that ends: a device such as NUL or a
// console never stops, a serial port would be acted on.
void RequireRegularFile(TKind kind, const std::string &shownAs) {
    if (kind != TKind::File)
        throw EInOutError(shownAs + " is " + KindText(kind) + ", not a regular file");
}

}  // namespace

std::string ConfigMissing(int) {
    DWORD error = 0;
    switch (KindOfName(kConfigName, &error)) {
    case TKind::Missing: return std::string("cannot open ./") + kConfigName + ": " + SystemReason(error);
    case TKind::Folder: return std::string("./") + kConfigName + " is a folder, not a regular file";
    default: return {};
    }
}

std::string ReadImageName(int, const std::string &shownAs) {
    DWORD error = 0;
    const TKind kind = KindOfName(kConfigName, &error);
    if (kind == TKind::Missing)
        RaiseIo("cannot open", shownAs, error);
    RequireRegularFile(kind, shownAs);  // before the open: opening a device can act on it
    TFile file(kConfigName);
    if (!file.IsOpen())
        RaiseIo("cannot open", shownAs, file.Error());
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file.Handle(), &info))
        RaiseIo("cannot examine", shownAs);
    if (const char *other = KindOfOpen(file.Handle()))
        throw EInOutError(shownAs + " is " + other + ", not a regular file");
    std::string line;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.Handle(), buffer, sizeof buffer, &got, nullptr))
            RaiseIo("cannot read", shownAs);
        if (got == 0 || TakeNameLine(line, buffer, got, kLongestName, shownAs))
            break;
    }
    file.Close();
    return line;
}

namespace {
// A file's last-write time is stamped from the system's coarse clock: a
// change within one tick of an earlier one leaves it where it was. A margin
// of many ticks after the last change tells a settled file from one being
// written.
constexpr int64_t kSettleNs = 100'000'000;
// Reads that find the image moving before it counts as changed; each waits
// for the writer to be quiet for the margin first, so a copy that takes a
// few tenths of a second is waited out.
constexpr int kReadTries = 5;

int64_t Nanos(const FILETIME &t) {
    return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100;
}

int64_t NowNs() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return Nanos(now);
}

// How long ago the file was last written; below zero for a time ahead of our
// clock (another machine's, over a network).
int64_t Age(const BY_HANDLE_FILE_INFORMATION &info) { return NowNs() - Nanos(info.ftLastWriteTime); }

bool Settled(const BY_HANDLE_FILE_INFORMATION &info) { return Age(info) >= kSettleNs; }

// Waits until the file's time is a margin old, at most one margin.
void WaitPastMargin(const BY_HANDLE_FILE_INFORMATION &info) {
    const int64_t age = Age(info);
    const int64_t wait = age >= 0 && age < kSettleNs ? kSettleNs - age : kSettleNs;
    if (age < kSettleNs)
        ::Sleep(static_cast<DWORD>((wait + 999'999) / 1'000'000));
}

int64_t SizeOf(const BY_HANDLE_FILE_INFORMATION &info) {
    return int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool Unmoved(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
    return SameFile(a, b) && SizeOf(a) == SizeOf(b) && Nanos(a.ftLastWriteTime) == Nanos(b.ftLastWriteTime);
}

// The name designates the file that is open, not one renamed over it since:
// looked at through a handle that may read nothing, only its attributes.
bool StillNamed(const std::string &name, const BY_HANDLE_FILE_INFORMATION &open) {
    TFile named(name, 0, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info;
    return named.IsOpen() && ::GetFileInformationByHandle(named.Handle(), &info) && SameFile(info, open);
}

// All `size` bytes from the start; the number read, or -1.
int64_t ReadWhole(HANDLE file, uint8_t *buffer, int32_t size) {
    int64_t done = 0;
    while (done < size) {
        OVERLAPPED at{};  // the offset to read from, as pread takes it
        at.Offset = static_cast<DWORD>(done);
        DWORD got = 0;
        if (!::ReadFile(file, buffer + done, static_cast<DWORD>(size - done), &got, &at))
            return ::GetLastError() == ERROR_HANDLE_EOF ? done : -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// The lock as LockFileEx takes it: shared, over the whole file, without waiting.
unsigned long LockShared(void *file) {
    OVERLAPPED from{};
    if (::LockFileEx(static_cast<HANDLE>(file), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from))
        return 0;
    return ::GetLastError();
}
}  // namespace

TImageRead ReadImageSettled(int, const std::string &name, uint8_t *buffer, int32_t size, TLockFunction lock,
                            int64_t *found, std::string *why) {
    std::vector<uint8_t> again(static_cast<size_t>(size));
    const auto failed = [&](const std::string &text) {
        *why = text;
        return TImageRead::Failed;
    };
    // A device in the image's place has no size, and is never opened.
    if (KindOfName(name) == TKind::Device) {
        *found = 0;
        return TImageRead::WrongSize;
    }
    BY_HANDLE_FILE_INFORMATION latest{};  // the file as the last try left it
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        if (attempt > 0)
            WaitPastMargin(latest);
        TFile file(name);
        if (!file.IsOpen()) {
            // A program that opened the image without letting others read it
            // keeps us out as a lock does.
            if (file.Error() == ERROR_SHARING_VIOLATION)
                return failed(name + " is locked by another program");
            return failed("cannot open " + name + ": " + SystemReason(file.Error()));
        }
        // A file system that keeps no locks has none to hold against us.
        if (const DWORD error = lock(file.Handle()); error != 0) {
            if (error == ERROR_LOCK_VIOLATION)
                return failed(name + " is locked by another program");
            if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
                return failed("cannot lock " + name + ": " + SystemReason(error));
        }
        BY_HANDLE_FILE_INFORMATION before, after;
        if (!::GetFileInformationByHandle(file.Handle(), &before))
            return failed("cannot examine " + name + ": " + SystemReason(::GetLastError()));
        latest = before;
        // Anything but a file on a disk (a pipe, a device) holds no image.
        const int64_t length = KindOfOpen(file.Handle()) ? 0 : SizeOf(before);
        if (length != size) {
            // A copy under way truncates the image before writing it: a size
            // is believed once a look a margin later finds the file unmoved.
            ::Sleep(static_cast<DWORD>(kSettleNs / 1'000'000));
            if (!::GetFileInformationByHandle(file.Handle(), &latest) || !Unmoved(before, latest))
                continue;
            *found = length;
            return TImageRead::WrongSize;
        }
        // Judged as the look was taken: any change after it moves the time.
        const bool settled = Settled(before);
        const int64_t got = ReadWhole(file.Handle(), buffer, size);
        if (got < 0)
            return failed("cannot read " + name + ": " + SystemReason(::GetLastError()));
        const bool whole = got == size && ReadWhole(file.Handle(), again.data(), size) == size;
        const auto agrees = [&](const BY_HANDLE_FILE_INFORMATION &first, BY_HANDLE_FILE_INFORMATION *now) {
            return ::GetFileInformationByHandle(file.Handle(), now) && Unmoved(first, *now) &&
                   StillNamed(name, *now) && std::memcmp(buffer, again.data(), static_cast<size_t>(size)) == 0;
        };
        if (whole && agrees(before, &after)) {
            if (settled)
                return TImageRead::Whole;
            // Written within the margin: a change within the same tick would
            // not show in the time, so it is read once more after it.
            WaitPastMargin(after);
            BY_HANDLE_FILE_INFORMATION later;
            if (ReadWhole(file.Handle(), again.data(), size) == size && agrees(after, &later))
                return TImageRead::Whole;
        }
        ::GetFileInformationByHandle(file.Handle(), &latest);
    }
    *why = name + " changed while it was read: another program is writing it";
    return TImageRead::Changed;
}

int32_t GetImageSize(const std::string &Name) { return GetImageSize(CurrentFolder(), Name); }

int32_t GetImageSize(int, const std::string &Name) {
    DWORD error = 0;
    switch (KindOfName(Name, &error)) {
    case TKind::Missing: RaiseIo("cannot open", Name, error);
    // A folder is still no image.
    case TKind::Folder: RaiseIo("cannot open", Name, kNotForAFolder);
    case TKind::Device: return 0;  // no size, and not to be opened
    case TKind::File: break;
    }
    // Reading is all the size needs, so an image on a read-only share, a
    // release file marked read-only or another user's file uploads.
    TFile file(Name);
    LARGE_INTEGER size;
    if (!file.IsOpen() && file.Error() == ERROR_SHARING_VIOLATION) {
        // Another program keeps everyone out: its size is the folder's word,
        // and the read after it says the image is held.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!::GetFileAttributesExW(Wide(Name).c_str(), GetFileExInfoStandard, &data))
            RaiseIo("cannot size", Name);
        size.QuadPart = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        return size.QuadPart > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size.QuadPart);
    }
    if (!file.IsOpen())
        RaiseIo("cannot open", Name, file.Error());
    if (KindOfOpen(file.Handle()))
        size.QuadPart = 0;
    else if (!::GetFileSizeEx(file.Handle(), &size))
        RaiseIo("cannot size", Name);
    file.Close();
    // Larger than 32 bits can say: reported as the largest size, never wrapped
    // round into a size that would pass the check.
    return size.QuadPart > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size.QuadPart);
}

std::string NotARegularFile(int, const std::string &name) {
    const TKind kind = KindOfName(name);
    if (kind == TKind::Device || kind == TKind::Folder)
        return KindText(kind);
    return {};
}

int CurrentFolder() { return 0; }

std::string FolderName(int) { return WorkingFolder(); }

TLockFunction SharedLock() { return LockShared; }

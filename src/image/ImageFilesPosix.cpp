// The job folder's files on a POSIX system: simple.dat's first line, a file's
// size and kind, and the image read whole as one version of it, under its lock.
#include "ImageFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseIo(const std::string &what, const std::string &name) {
    throw EInOutError(what + " " + name + ": " + std::strerror(errno));
}

// Closes on every path; a failed close is an I/O error like any other.
class TFile {
public:
    TFile(int folder, const std::string &name, int flags)
        : name_(name), fd_(::openat(folder, name.c_str(), flags | O_CLOEXEC)) {}
    ~TFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            RaiseIo("cannot close", name_);
    }

private:
    std::string name_;
    int fd_;
};

const char *KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of another kind";
}

// Only a regular file has a first line that ends: a FIFO holds the window in
// its open or read for good, a device such as /dev/zero never stops.
void RequireRegularFile(const struct stat &st, const std::string &shownAs) {
    if (!S_ISREG(st.st_mode))
        throw EInOutError(shownAs + " is " + KindOf(st.st_mode) + ", not a regular file");
}

}  // namespace

std::string ConfigMissing(int folder) {
    struct stat st;
    if (::fstatat(folder, kConfigName, &st, 0) != 0)
        return std::string("cannot open ./") + kConfigName + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return std::string("./") + kConfigName + " is a folder, not a regular file";
    return {};
}

std::string ReadImageName(int folder, const std::string &shownAs) {
    struct stat found;
    if (::fstatat(folder, kConfigName, &found, 0) != 0)
        RaiseIo("cannot open", shownAs);
    RequireRegularFile(found, shownAs);  // before the open: opening a device can act on it
    // Without blocking, in case it has been swapped for a FIFO since.
    TFile file(folder, kConfigName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file.IsOpen())
        RaiseIo("cannot open", shownAs);
    struct stat st;
    if (::fstat(file.Fd(), &st) != 0)
        RaiseIo("cannot examine", shownAs);
    RequireRegularFile(st, shownAs);
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.Fd(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            RaiseIo("cannot read", shownAs);
        }
        if (got == 0 || TakeNameLine(line, buffer, static_cast<size_t>(got), PATH_MAX, shownAs))
            break;
    }
    file.Close();
    return line;
}

namespace {
// Timestamps are taken from the kernel's coarse clock: a change within one
// tick of an earlier one leaves them where they were. A margin of many ticks
// after the last change tells a settled file from one being written.
constexpr int64_t kSettleNs = 100'000'000;
// Reads that find the image moving before it counts as changed; each waits
// for the writer to be quiet for the margin first, so a copy that takes a
// few tenths of a second is waited out.
constexpr int kReadTries = 5;

int64_t Nanos(const struct timespec &t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t NowNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanos(now);
}

// How long ago the file was last written or had its inode changed; below
// zero for times ahead of our clock (another machine's, over a network).
int64_t Age(const struct stat &st) { return NowNs() - std::max(Nanos(st.st_mtim), Nanos(st.st_ctim)); }

bool Settled(const struct stat &st) { return Age(st) >= kSettleNs; }

// Waits until the file's times are a margin old, at most one margin.
void WaitPastMargin(const struct stat &st) {
    const int64_t age = Age(st);
    const int64_t wait = age >= 0 && age < kSettleNs ? kSettleNs - age : kSettleNs;
    if (age < kSettleNs)
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Unmoved(const struct stat &a, const struct stat &b) {
    return SameFile(a, b) && a.st_size == b.st_size && Nanos(a.st_mtim) == Nanos(b.st_mtim) &&
           Nanos(a.st_ctim) == Nanos(b.st_ctim);
}

// The name designates the file that is open, not one renamed over it since.
bool StillNamed(int folder, const std::string &name, const struct stat &open) {
    struct stat named;
    return ::fstatat(folder, name.c_str(), &named, 0) == 0 && SameFile(named, open);
}

// All `size` bytes from the start; the number read, or -1.
ssize_t ReadWhole(int fd, uint8_t *buffer, int32_t size) {
    ssize_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, static_cast<size_t>(size - done), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}
}  // namespace

TImageRead ReadImageSettled(int folder, const std::string &name, uint8_t *buffer, int32_t size, TLockFunction lock,
                            int64_t *found, std::string *why) {
    std::vector<uint8_t> again(static_cast<size_t>(size));
    const auto failed = [&](const std::string &text) {
        *why = text;
        return TImageRead::Failed;
    };
    struct stat latest {};  // the file as the last try left it
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        if (attempt > 0)
            WaitPastMargin(latest);
        TFile file(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!file.IsOpen())
            return failed("cannot open " + name + ": " + std::strerror(errno));
        // The lock taken is a shared one, since NFS and CIFS grant an
        // exclusive one only to a descriptor open for writing; a file system
        // that keeps no locks has none to hold against us.
        if (lock(file.Fd(), LOCK_SH | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return failed(name + " is locked by another program");
            if (errno != ENOLCK && errno != EOPNOTSUPP)
                return failed("cannot lock " + name + ": " + std::strerror(errno));
        }
        struct stat before, after;
        if (::fstat(file.Fd(), &before) != 0)
            return failed("cannot examine " + name + ": " + std::strerror(errno));
        latest = before;
        if (before.st_size != size) {
            // A copy under way truncates the image before writing it, and the
            // kernel shows a truncated size a moment before the times that go
            // with it: a size is believed once a look a margin later finds the
            // file unmoved.
            std::this_thread::sleep_for(std::chrono::nanoseconds(kSettleNs));
            if (::fstat(file.Fd(), &latest) != 0 || !Unmoved(before, latest))
                continue;
            *found = before.st_size;
            return TImageRead::WrongSize;
        }
        // Judged as the look was taken: any change after it moves the times.
        const bool settled = Settled(before);
        const ssize_t got = ReadWhole(file.Fd(), buffer, size);
        if (got < 0)
            return failed("cannot read " + name + ": " + std::strerror(errno));
        const bool whole = got == size && ReadWhole(file.Fd(), again.data(), size) == size;
        const auto agrees = [&](const struct stat &first, struct stat *now) {
            return ::fstat(file.Fd(), now) == 0 && Unmoved(first, *now) && StillNamed(folder, name, *now) &&
                   std::memcmp(buffer, again.data(), static_cast<size_t>(size)) == 0;
        };
        if (whole && agrees(before, &after)) {
            if (settled)
                return TImageRead::Whole;
            // Written within the margin: a change within the same tick would
            // not show in the times, so it is read once more after it.
            WaitPastMargin(after);
            struct stat later;
            if (ReadWhole(file.Fd(), again.data(), size) == size && agrees(after, &later))
                return TImageRead::Whole;
        }
        ::fstat(file.Fd(), &latest);
    }
    *why = name + " changed while it was read: another program is writing it";
    return TImageRead::Changed;
}

int32_t GetImageSize(const std::string &Name) { return GetImageSize(AT_FDCWD, Name); }

int32_t GetImageSize(int folder, const std::string &Name) {
    // Reading is all the size needs, so an image on a read-only mount, a
    // release file without write permission or another user's file uploads.
    // Without blocking: a FIFO or a terminal put in the image's place would
    // hold the run (or the gang view's look at its folder) in the open.
    TFile file(folder, Name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file.IsOpen())
        RaiseIo("cannot open", Name);
    struct stat st;
    if (::fstat(file.Fd(), &st) != 0)
        RaiseIo("cannot size", Name);
    // Opened for writing, a folder never opened; for reading it does, and is
    // still no image.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        RaiseIo("cannot open", Name);
    }
    file.Close();
    // Larger than 32 bits can say: reported as the largest size, never wrapped
    // round into a size that would pass the check.
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

std::string NotARegularFile(int folder, const std::string &name) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode))
        return KindOf(st.st_mode);
    return {};
}

int CurrentFolder() { return AT_FDCWD; }

std::string FolderName(int folder) {
    std::string link = folder == AT_FDCWD ? std::string("/proc/self/cwd") : "/proc/self/fd/" + std::to_string(folder);
    char name[PATH_MAX];
    const ssize_t got = ::readlink(link.c_str(), name, sizeof name);
    return got > 0 && size_t(got) < sizeof name ? std::string(name, size_t(got)) : std::string();
}

TLockFunction SharedLock() { return ::flock; }

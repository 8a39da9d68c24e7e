// Finds the image that "simple.dat" names, checks its size, reads it whole and
// compresses it. Every failure is reported before the port is touched.
#include "ImageFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kConfigName[] = "simple.dat";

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

// The box says only "File Error"; standard error says why.
void SayWhy(const std::string &cause) { std::fprintf(stderr, "upload: %s\n", cause.c_str()); }

}  // namespace

// Missing, or a folder: no configuration at all.
bool ConfigExists(int folder) {
    struct stat st;
    return ::fstatat(folder, kConfigName, &st, 0) == 0 && !S_ISDIR(st.st_mode);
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
        if (got == 0)
            break;
        const char *end = buffer + got;
        const char *stop = buffer;
        while (stop != end && *stop != '\r' && *stop != '\x1a' && *stop != '\n')
            ++stop;
        line.append(buffer, static_cast<size_t>(stop - buffer));
        // A name that long opens nothing; reading on would only fill memory.
        if (line.size() >= PATH_MAX)
            throw EInOutError("the first line of " + shownAs + " runs past " + std::to_string(PATH_MAX - 1) +
                              " bytes, longer than any path");
        if (stop != end)
            break;
    }
    file.Close();
    return line;
}

bool ReadImageAlone(int folder, const std::string &name, uint8_t *buffer, int32_t size, TLockFunction lock,
                    std::string *why) {
    TFile file(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file.IsOpen()) {
        *why = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    // The lock taken is a shared one, since NFS and CIFS grant an exclusive
    // one only to a descriptor open for writing; a file system that keeps no
    // locks has none to hold against us.
    if (lock(file.Fd(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            *why = name + " is locked by another program";
            return false;
        }
        if (errno != ENOLCK && errno != EOPNOTSUPP) {
            *why = "cannot lock " + name + ": " + std::strerror(errno);
            return false;
        }
    }
    const ssize_t got = ::read(file.Fd(), buffer, static_cast<size_t>(size));
    if (got < 0) {
        *why = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    if (got != size) {
        *why = "read only " + std::to_string(got) + " of the " + std::to_string(size) + " bytes of " + name;
        return false;
    }
    return true;
}

TImageSize CheckImageSize(int64_t size) {
    if (size <= 0)
        return TImageSize::Nothing;
    return size == TUploadEngine::kImageSize ? TImageSize::Right : TImageSize::Wrong;
}

void ApplyBoardNumber(uint8_t *image, const TBoardStamp &stamp) {
    std::copy(stamp.bytes.begin(), stamp.bytes.end(), image + stamp.offset);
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

bool TUploadEngine::PrepareImage() {
    try {
        return PrepareImageFiles();
    } catch (const EInOutError &) {
        // The run's catch-all shows the box; the ending is the file's.
        SetEnding(TEnding::ImageUnreadable);
        throw;
    }
}

bool TUploadEngine::PrepareImageFiles() {
    if (!ConfigExists(AT_FDCWD)) {
        Report(TEnding::FileError);
        return false;
    }
    const std::string line = ReadImageName(AT_FDCWD, std::string("./") + kConfigName);
    const std::string name = "./" + line;

    const int32_t size = GetImageSize(name);
    switch (CheckImageSize(size)) {
    case TImageSize::Nothing: Report(TEnding::FileError); return false;
    case TImageSize::Wrong: Report(TEnding::FileSize); return false;
    case TImageSize::Right: break;
    }

    std::string why;
    if (!ReadImageAlone(AT_FDCWD, name, ImageBuf, size, ImageLock, &why)) {
        SayWhy(why);
        Report(TEnding::FileError);
        return false;
    }
    // The front end may refuse the image (not the one it was told, not
    // approved, no number to be had) or give the board its number.
    const TImageVerdict verdict = observer_.ImageRead(line, ImageBuf);
    if (End.ending != TEnding::None)
        return false;  // the image was refused where it was read, or the run cancelled meanwhile
    if (verdict.refusal != TEnding::None) {
        Report(verdict.refusal);
        return false;
    }
    ApplyBoardNumber(ImageBuf, verdict.stamp);

    int32_t length = 0;  // a compressor that stores nothing is refused below
    Compress(ImageBuf, size, CompBuf, &length);
    if (length < 1 || length > kMaxCompSize) {
        // Blocks are cut whole from CompBuf: a length outside it never goes out.
        Report(TEnding::CompressedSize, QString::number(length));
        return false;
    }
    CompSize = length;
    return true;
}

#include "NumberStore.h"

#include "WholeNumber.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

const char kNumberStoreName[] = "simple-upload-last-serial.txt";

namespace {

// Always this long, written over itself in place: the file never passes
// through an empty or half-written state that would read as "none taken".
constexpr int kRecordSize = 21;  // 20 digits and a line feed
// How often a take looks again at a lock another process holds, and whether
// the run was cancelled meanwhile.
constexpr std::chrono::milliseconds kLook{5};

std::string Failure(const std::string &path, const char *what) {
    const int why = errno;  // before anything else may set it
    return "number store " + path + ": cannot " + what + ": " + std::strerror(why);
}

class TLockedFile {
public:
    TLockedFile(const std::string &path, int flags) : fd_(::open(path.c_str(), flags, 0644)) {}
    ~TLockedFile() {
        if (fd_ >= 0)
            ::close(fd_);  // drops the lock
    }
    int Fd() const { return fd_; }

private:
    int fd_;
};

std::string TwoHexDigits(unsigned value) {
    std::ostringstream text;
    text << std::hex;
    if (value < 0x10)
        text << '0';
    text << value;
    return text.str();
}

// A file's whole text, or empty when it cannot be read.
std::string FileText(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Who holds the file's lock, by the kernel's table of locks: "process 4242
// (flock)", or "another process" when the table does not say.
std::string Holder(int fd) {
    struct stat st {};
    std::ifstream locks("/proc/locks");
    if (::fstat(fd, &st) != 0 || !locks)
        return "another process";
    const std::string file = TwoHexDigits(major(st.st_dev)) + ':' + TwoHexDigits(minor(st.st_dev)) + ':' +
                             std::to_string(uint64_t(st.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953478 0 EOF"; a waiter's line
    // has "->" after its number.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        const std::vector<std::string> fields{std::istream_iterator<std::string>(words),
                                              std::istream_iterator<std::string>()};
        if (fields.size() < 6 || fields.at(1) == "->" || fields.at(5) != file)
            continue;
        const std::string &pid = fields.at(4);
        std::string name = FileText("/proc/" + pid + "/comm");
        name.erase(std::find_if(name.rbegin(), name.rend(), [](unsigned char c) { return !std::isspace(c); }).base(),
                   name.end());
        const std::string process = "process " + pid;
        return name.empty() ? process : process + " (" + name + ")";
    }
    return "another process";
}

// The file's lock, waited for no longer than `wait` says: another process
// that holds it (a run stopped in a debugger, a script's flock) keeps no run
// past its time limit or a cancel.
bool Lock(int fd, const std::string &shown, const TStoreWait &wait, std::string *error) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait.seconds);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            *error = Failure(shown, "lock it");
            return false;
        }
        if (wait.stop && wait.stop()) {
            *error = "number store " + shown + ": given up waiting for its lock, which " + Holder(fd) +
                     " holds: the run was cancelled";
            return false;
        }
        if (std::chrono::steady_clock::now() >= until) {
            *error = "number store " + shown + ": cannot lock it: " + Holder(fd) + " has held it for " +
                     std::to_string(wait.seconds) + " s";
            return false;
        }
        std::this_thread::sleep_for(kLook);
    }
    // A cancel that came while the lock was had takes no number either.
    if (wait.stop && wait.stop()) {
        *error = "number store " + shown + ": the run was cancelled";
        return false;
    }
    return true;
}

// An empty file: none taken yet. Anything but one record is refused: a
// number store nobody can read must not start again from the beginning.
bool ReadRecord(int fd, const std::string &shown, bool *any, uint64_t *last, std::string *error) {
    char buffer[kRecordSize + 1];
    ssize_t got;
    do
        got = ::pread(fd, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        *error = Failure(shown, "read it");
        return false;
    }
    *any = got > 0;
    if (!*any)
        return true;
    bool ok = got == kRecordSize && buffer[kRecordSize - 1] == '\n';
    if (ok)
        ok = ReadWholeNumber(std::string_view(buffer, kRecordSize - 1), std::numeric_limits<uint64_t>::max(), last) ==
             TNumberRead::Ok;
    if (!ok)
        *error = "number store " + shown + ": not a number store (expected the last number taken, " +
                 std::to_string(kRecordSize - 1) + " digits)";
    return ok;
}

}  // namespace

TTakeResult TakeNumber(const std::string &path, const std::string &shown, uint64_t first, uint64_t last,
                       uint64_t *number, std::string *error, const TStoreWait &wait) {
    TLockedFile file(path, O_RDWR | O_CREAT | O_CLOEXEC);
    if (file.Fd() < 0) {
        *error = Failure(shown, "open it");
        return TTakeResult::Failed;
    }
    if (!Lock(file.Fd(), shown, wait, error))
        return TTakeResult::Failed;
    bool any = false;
    uint64_t taken = 0;
    if (!ReadRecord(file.Fd(), shown, &any, &taken, error))
        return TTakeResult::Failed;
    if (any && taken == std::numeric_limits<uint64_t>::max())
        return TTakeResult::Exhausted;
    const uint64_t next = any ? std::max(taken + 1, first) : first;
    if (next > last)
        return TTakeResult::Exhausted;
    const std::string digits = std::to_string(next);
    const std::string record = std::string(kRecordSize - 1 - digits.size(), '0') + digits + '\n';
    if (::pwrite(file.Fd(), record.data(), record.size(), 0) != ssize_t(record.size())) {
        *error = Failure(shown, "write it");
        return TTakeResult::Failed;
    }
    if (::fsync(file.Fd()) != 0) {
        *error = Failure(shown, "sync it");
        return TTakeResult::Failed;
    }
    *number = next;
    return TTakeResult::Taken;
}

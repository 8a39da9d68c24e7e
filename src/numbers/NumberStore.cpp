#include "NumberStore.h"

#include "WholeNumber.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>

const char kNumberStoreName[] = "simple-upload-last-serial.txt";

namespace {

// Always this long, written over itself in place: the file never passes
// through an empty or half-written state that would read as "none taken".
constexpr int kRecordSize = 21;  // 20 digits and a line feed

QString Failure(const QString &path, const char *what) {
    return QStringLiteral("number store %1: cannot %2: %3")
        .arg(path, QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

class TLockedFile {
public:
    TLockedFile(const QString &path, int flags) : fd_(::open(QFile::encodeName(path).constData(), flags, 0644)) {}
    ~TLockedFile() {
        if (fd_ >= 0)
            ::close(fd_);  // drops the lock
    }
    int Fd() const { return fd_; }

private:
    int fd_;
};

// An empty file: none taken yet. Anything but one record is refused: a
// number store nobody can read must not start again from the beginning.
bool ReadRecord(int fd, const QString &path, bool *any, quint64 *last, QString *error) {
    char buffer[kRecordSize + 1];
    ssize_t got;
    do
        got = ::pread(fd, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        *error = Failure(path, "read it");
        return false;
    }
    *any = got > 0;
    if (!*any)
        return true;
    bool ok = got == kRecordSize && buffer[kRecordSize - 1] == '\n';
    if (ok)
        ok = ReadWholeNumber(QString::fromLatin1(buffer, kRecordSize - 1), std::numeric_limits<quint64>::max(), last) ==
             TNumberRead::Ok;
    if (!ok)
        *error = QStringLiteral("number store %1: not a number store (expected the last number taken, %2 digits)")
                     .arg(path)
                     .arg(kRecordSize - 1);
    return ok;
}

}  // namespace

TTakeResult TakeNumber(const QString &path, quint64 first, quint64 last, quint64 *number, QString *error) {
    TLockedFile file(path, O_RDWR | O_CREAT | O_CLOEXEC);
    if (file.Fd() < 0) {
        *error = Failure(path, "open it");
        return TTakeResult::Failed;
    }
    int locked;
    do
        locked = ::flock(file.Fd(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        *error = Failure(path, "lock it");
        return TTakeResult::Failed;
    }
    bool any = false;
    quint64 taken = 0;
    if (!ReadRecord(file.Fd(), path, &any, &taken, error))
        return TTakeResult::Failed;
    if (any && taken == std::numeric_limits<quint64>::max())
        return TTakeResult::Exhausted;
    const quint64 next = any ? std::max(taken + 1, first) : first;
    if (next > last)
        return TTakeResult::Exhausted;
    const QByteArray record = QByteArray::number(next).rightJustified(kRecordSize - 1, '0') + '\n';
    if (::pwrite(file.Fd(), record.constData(), size_t(record.size()), 0) != record.size()) {
        *error = Failure(path, "write it");
        return TTakeResult::Failed;
    }
    if (::fsync(file.Fd()) != 0) {
        *error = Failure(path, "sync it");
        return TTakeResult::Failed;
    }
    *number = next;
    return TTakeResult::Taken;
}

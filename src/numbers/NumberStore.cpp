#include "NumberStore.h"

#include "WholeNumber.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

const char kNumberStoreName[] = "simple-upload-last-serial.txt";

namespace {

// Always this long, written over itself in place: the file never passes
// through an empty or half-written state that would read as "none taken".
constexpr int kRecordSize = 21;  // 20 digits and a line feed
// How often a take looks again at a lock another process holds, and whether
// the run was cancelled meanwhile.
constexpr int kLookMs = 5;

QString Failure(const QString &path, const char *what) {
    return QStringLiteral("number store %1: cannot %2: %3")
        .arg(path, QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

class TLockedFile {
public:
    TLockedFile(const QByteArray &path, int flags) : fd_(::open(path.constData(), flags, 0644)) {}
    ~TLockedFile() {
        if (fd_ >= 0)
            ::close(fd_);  // drops the lock
    }
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Who holds the file's lock, by the kernel's table of locks: "process 4242
// (flock)", or "another process" when the table does not say.
QString Holder(int fd) {
    struct stat st {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (::fstat(fd, &st) != 0 || !locks.open(QIODevice::ReadOnly))
        return QStringLiteral("another process");
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(st.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953478 0 EOF"; a waiter's line
    // has "->" after its number.
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->" || fields.at(5) != file)
            continue;
        const QByteArray pid = fields.at(4);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        const QString process = QStringLiteral("process ") + QString::fromLatin1(pid);
        return name.isEmpty() ? process : process + QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(name));
    }
    return QStringLiteral("another process");
}

// The file's lock, waited for no longer than `wait` says: another process
// that holds it (a run stopped in a debugger, a script's flock) keeps no run
// past its time limit or a cancel.
bool Lock(int fd, const QString &shown, const TStoreWait &wait, QString *error) {
    const QDeadlineTimer until(qint64(wait.seconds) * 1000);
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
            *error = QStringLiteral("number store %1: given up waiting for its lock, which %2 holds: the run was "
                                    "cancelled")
                         .arg(shown, Holder(fd));
            return false;
        }
        if (until.hasExpired()) {
            *error = QStringLiteral("number store %1: cannot lock it: %2 has held it for %3 s")
                         .arg(shown, Holder(fd), QString::number(wait.seconds));
            return false;
        }
        QThread::msleep(kLookMs);
    }
    // A cancel that came while the lock was had takes no number either.
    if (wait.stop && wait.stop()) {
        *error = QStringLiteral("number store %1: the run was cancelled").arg(shown);
        return false;
    }
    return true;
}

// An empty file: none taken yet. Anything but one record is refused: a
// number store nobody can read must not start again from the beginning.
bool ReadRecord(int fd, const QString &shown, bool *any, quint64 *last, QString *error) {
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
        ok = ReadWholeNumber(QString::fromLatin1(buffer, kRecordSize - 1), std::numeric_limits<quint64>::max(), last) ==
             TNumberRead::Ok;
    if (!ok)
        *error = QStringLiteral("number store %1: not a number store (expected the last number taken, %2 digits)")
                     .arg(shown, QString::number(kRecordSize - 1));
    return ok;
}

}  // namespace

TTakeResult TakeNumber(const QByteArray &path, const QString &shown, quint64 first, quint64 last, quint64 *number,
                       QString *error, const TStoreWait &wait) {
    TLockedFile file(path, O_RDWR | O_CREAT | O_CLOEXEC);
    if (file.Fd() < 0) {
        *error = Failure(shown, "open it");
        return TTakeResult::Failed;
    }
    if (!Lock(file.Fd(), shown, wait, error))
        return TTakeResult::Failed;
    bool any = false;
    quint64 taken = 0;
    if (!ReadRecord(file.Fd(), shown, &any, &taken, error))
        return TTakeResult::Failed;
    if (any && taken == std::numeric_limits<quint64>::max())
        return TTakeResult::Exhausted;
    const quint64 next = any ? std::max(taken + 1, first) : first;
    if (next > last)
        return TTakeResult::Exhausted;
    const QByteArray record = QByteArray::number(next).rightJustified(kRecordSize - 1, '0') + '\n';
    if (::pwrite(file.Fd(), record.constData(), size_t(record.size()), 0) != record.size()) {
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

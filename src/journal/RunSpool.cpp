/*
 * Keeps records on disk, one per line, until a sender has passed them on. Append adds a line and
 * syncs it under the ".lock" file. Send holds a second lock, ".sending", reads the file once,
 * hands its lines in order to the caller's function, then takes ".lock" to replace the file with
 * what is left. Records may therefore be appended while a slow send runs. A record can be handed
 * over more than once, so the receiver has to recognise repeats.
 */
#include "RunSpool.h"

#include "ProductionLineDatabase.h"
#include "RawNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Null means the real fsync. It is a plain global with no lock, so set it before other threads use
// a spool.
TRunSpool::TSync g_sync = nullptr;

int Sync(int fd) { return (g_sync ? g_sync : ::fsync)(fd); }

QString Failure(const QString &path, const char *what) {
    return QStringLiteral("spool %1: cannot %2: %3")
        .arg(path, QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A file's lock, held while the object lives.
class TLock {
public:
    // Blocks until the lock is free. Each object opens the file itself, so flock also keeps apart
    // two threads of one program.
    explicit TLock(const QString &path) : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        int locked = -1;
        if (fd_ >= 0)
            do
                locked = ::flock(fd_, LOCK_EX);
            while (locked != 0 && errno == EINTR);
        held_ = locked == 0;
    }
    // Closing the descriptor releases the lock; the file stays, so that later holders lock the
    // same one.
    ~TLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// A missing or unreadable file reads as empty.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Appends `bytes` to `path`, after a line end when the file's last line is
// torn, and syncs; under the caller's lock.
bool AppendSynced(const QString &path, QByteArray bytes, QString *error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = Failure(path, "open it");
        return false;
    }
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // `fd` is open for writing only, so the last byte needs a second descriptor.
        const int rd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (rd < 0 || ::pread(rd, &last, 1, st.st_size - 1) != 1)
            last = '\n';
        if (rd >= 0)
            ::close(rd);
    }
    // Otherwise the torn piece and the new record would join into one unreadable line; now only
    // the piece is lost.
    if (last != '\n')
        bytes.prepend('\n');
    const bool ok = WriteWhole(fd, bytes) && Sync(fd) == 0;
    if (!ok)
        *error = Failure(path, "write to it");
    ::close(fd);
    // The size is from before the write: zero means the file may be new, and its name must reach
    // the disk too.
    if (ok && st.st_size == 0)
        SyncFolder(path);
    return ok;
}

}  // namespace

// A write may take only part of the bytes, so this goes on from where it stopped. On false, some
// bytes may already be in the file.
bool WriteWhole(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void SyncFolder(const QString &file) {
    const int fd = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        Sync(fd);
        ::close(fd);
    }
}

namespace {

// The first 16 hex digits of the hash name the file. TRunRecord::BeginningsFolder cuts the
// ".jsonl" ending off, so the two must agree.
QString StatePath(const char *kind, const QByteArray &which) {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QByteArray key = QCryptographicHash::hash(which, QCryptographicHash::Sha256).toHex().left(16);
    return state + QStringLiteral("/simple-upload/") + QLatin1String(kind) + QString::fromLatin1(key) +
           QStringLiteral(".jsonl");
}

}  // namespace

void TRunSpool::SetSync(TSync sync) { g_sync = sync; }

QString TRunSpool::PathForDatabase(const QString &uri) { return StatePath("spool-", DatabaseKey(uri).toUtf8()); }

// A relative path and its absolute form share one spool; symbolic links are not resolved.
QString TRunSpool::PathForJournal(const QString &path) {
    return StatePath("journal-", NameBytes(QFileInfo(path).absoluteFilePath()));
}

bool TRunSpool::Append(const QByteArray &record, QString *error) {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("spool %1: cannot make its folder").arg(path_);
        return false;
    }
    // A file of its own, because Send renames a new file over the spool and a lock on the old one
    // would guard nothing.
    TLock lock(path_ + QStringLiteral(".lock"));
    if (!lock.Held()) {
        *error = Failure(path_, "lock it");
        return false;
    }
    return AppendSynced(path_, record + '\n', error);
}

QList<QByteArray> TRunSpool::Records() const {
    // Splitting empty text still gives one part, so removeLast is safe.
    QList<QByteArray> lines = ReadAll(path_).split('\n');
    lines.removeLast();  // after the last line end: nothing, or a line a crash tore
    lines.removeAll(QByteArray());
    return lines;
}

bool TRunSpool::Send(const TSend &send, QString *error, int *sent) {
    if (sent)
        *sent = 0;
    if (!QFile::exists(path_))
        return true;
    TLock sending(path_ + QStringLiteral(".sending"));
    if (!sending.Held()) {
        *error = Failure(path_, "lock it");
        return false;
    }
    // Only a sender takes records out, and only one sends at a time: what
    // is read here stays the spool's beginning while the records go.
    const QByteArray text = ReadAll(path_);
    qsizetype done = 0;
    bool ok = true;
    // `done` passes a record once it is sent or set aside; a break leaves it at the failed one.
    // With "a\nb\nc", a sent and b failing, `done` stays 2 and "b\nc" remains.
    for (qsizetype end; ok && (end = text.indexOf('\n', done)) >= 0; done = end + 1) {
        const QByteArray record = text.mid(done, end - done);
        if (record.isEmpty())
            continue;
        bool refused = false;
        QString why;
        if (send(record, &why, &refused)) {
            if (sent)
                ++*sent;
            continue;
        }
        if (!refused) {
            *error = why;
            ok = false;
            break;
        }
        // Kept beside the spool, for a person to look at; the rest go on.
        QString kept;
        if (!AppendSynced(path_ + QStringLiteral(".rejected"), record + '\n', &kept)) {
            *error = why + QStringLiteral("; ") + kept;
            ok = false;
            break;
        }
    }
    if (done == 0)
        return ok;
    TLock lock(path_ + QStringLiteral(".lock"));
    if (!lock.Held()) {
        *error = Failure(path_, "lock it");
        return false;
    }
    // Records appended meanwhile stay; the sent ones go, all at once.
    const QByteArray rest = ReadAll(path_).mid(done);
    const QString fresh = path_ + QStringLiteral(".new");
    // Written and synced under another name first, so a crash leaves either the old spool or the
    // whole new one.
    const int fd = ::open(QFile::encodeName(fresh).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && WriteWhole(fd, rest) && Sync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!written || ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path_).constData()) != 0) {
        // The sent records stay and go again: the database takes each once.
        *error = Failure(path_, "take the sent records out");
        return false;
    }
    SyncFolder(path_);
    return ok;
}

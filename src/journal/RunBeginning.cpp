/*
 * Keeps one file per run in a folder, so that a run whose process died can still be told and
 * recorded. The file holds a JSON line for the beginning and, once End has added it, another for
 * the ending. An exclusive flock on the open descriptor marks the run as somebody's; the kernel
 * drops it when the process dies. Begin or Take gets the descriptor, End appends through it, and
 * Close removes the file. TakeUnendedRuns collects the files nobody holds, and Run turns each back
 * into an entry.
 */
#include "RunBeginning.h"

#include "Endings.h"
#include "ProductionLineDatabase.h"
#include "RawNames.h"
#include "RunSpool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSuffix[] = ".json";
const char kBeingWritten[] = ".json.new";

QString Failure(const QString &path, const char *what) {
    return QStringLiteral("run beginning %1: cannot %2: %3")
        .arg(ShowName(path), QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Held by this process from here on; -1 when another holds it or it is gone
// (taken out by whoever recorded its run meanwhile).
int OpenHeld(const QString &path, bool *heldElsewhere) {
    *heldElsewhere = false;
    // O_APPEND puts End's line after what is there. O_CLOEXEC keeps a program started from here
    // from holding the lock on after this process is gone.
    const int fd = ::open(NameBytes(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    // The file may be unlinked between the open and the lock; a link count of 0 shows that the
    // lock is on a file no name leads to.
    struct stat st {};
    if (locked != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        *heldElsewhere = locked != 0;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Compact JSON escapes line breaks inside strings, so one run is exactly one line, which Run
// counts on.
QByteArray Line(const TJournalEntry &run) {
    return QJsonDocument(RunRow(run)).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

// Closing lets go of the lock but leaves the file, so a run not ended with Close is found again by
// TakeUnendedRuns.
TRunBeginning::~TRunBeginning() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TRunBeginning::Begin(const QString &folder, const TJournalEntry &run, QString *error) {
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("run beginning: cannot make the folder %1").arg(ShowName(folder));
        return false;
    }
    // Written whole under a name of its own, held, then named: a beginning
    // is never seen half written, nor unheld while its run lives.
    const QString writing = folder + QLatin1Char('/') + run.runId + QLatin1String(kBeingWritten);
    const QString path = folder + QLatin1Char('/') + run.runId + QLatin1String(kSuffix);
    const int fd = ::open(NameBytes(writing).constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = Failure(writing, "create it");
        return false;
    }
    // The lock belongs to the open file, not its name, so it outlasts the rename. The fsync comes
    // first so that the final name never leads to unwritten contents.
    const bool ok = ::flock(fd, LOCK_EX) == 0 && WriteWhole(fd, Line(run)) && ::fsync(fd) == 0 &&
                    ::rename(NameBytes(writing).constData(), NameBytes(path).constData()) == 0;
    if (!ok) {
        *error = Failure(path, "write it");
        ::unlink(NameBytes(writing).constData());
        ::close(fd);
        return false;
    }
    SyncFolder(path);
    // Let go only now: a Begin that fails leaves the run held before untouched.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    path_ = path;
    return true;
}

TRunBeginning::TTake TRunBeginning::Take(const QString &folder, const QString &runId) {
    const QString path = folder + QLatin1Char('/') + runId + QLatin1String(kSuffix);
    bool elsewhere = false;
    const int fd = OpenHeld(path, &elsewhere);
    if (fd < 0)
        return elsewhere ? HeldElsewhere : Missing;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    path_ = path;
    return Taken;
}

bool TRunBeginning::End(const TJournalEntry &run, QString *error) {
    if (fd_ < 0)
        return true;
    if (!WriteWhole(fd_, Line(run)) || ::fsync(fd_) != 0) {
        *error = Failure(path_, "add the run's ending to it");
        return false;
    }
    return true;
}

// Unlinks while still holding the lock; closed first, the file could be taken by another process
// as an unended run.
void TRunBeginning::Close() {
    if (fd_ < 0)
        return;
    ::unlink(NameBytes(path_).constData());
    ::close(fd_);
    fd_ = -1;
}

TJournalEntry TRunBeginning::Run() const {
    QByteArray text;
    char buffer[4096];
    ssize_t got;
    for (off_t at = 0; (got = ::pread(fd_, buffer, sizeof buffer, at)) > 0 || (got < 0 && errno == EINTR);)
        if (got > 0) {
            text.append(buffer, got);
            at += got;
        }
    // Only whole lines: one torn by a crash is no ending.
    QList<QJsonObject> lines;
    // The piece after the last line break is dropped: "a\nb\nc" splits into three, has two breaks,
    // and keeps a and b.
    for (const QByteArray &line : text.split('\n').mid(0, text.count('\n'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            lines << doc.object();
    }
    if (lines.size() >= 2)
        return RunFromRow(lines.last());
    TJournalEntry run = lines.isEmpty() ? TJournalEntry() : RunFromRow(lines.first());
    run.ending = QString::fromStdString(EndingText(TEnding::NeverEnded));
    run.status = ExitCodeOf(TEnding::NeverEnded);
    if (run.runId.isEmpty())  // unreadable: named by its file at least
        run.runId = QFileInfo(path_).completeBaseName();
    return run;
}

std::vector<std::unique_ptr<TRunBeginning>> TakeUnendedRuns(const QString &folder) {
    std::vector<std::unique_ptr<TRunBeginning>> runs;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*") + QLatin1String(kBeingWritten)}, QDir::Files)) {
        // One whose writer died before it was named: its port never opened.
        bool elsewhere = false;
        const int fd = OpenHeld(dir.filePath(name), &elsewhere);
        if (fd >= 0) {
            ::unlink(NameBytes(dir.filePath(name)).constData());
            ::close(fd);
        }
    }
    // QDir::Time alone puts the newest first; reversed, the runs come oldest first. Chopping five
    // characters makes "r1.json" the run id "r1", to which Take adds the suffix again.
    for (const QString &name : dir.entryList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files, QDir::Time | QDir::Reversed)) {
        auto run = std::make_unique<TRunBeginning>();
        if (run->Take(folder, name.chopped(int(std::strlen(kSuffix)))) == TRunBeginning::Taken)
            runs.push_back(std::move(run));
    }
    return runs;
}

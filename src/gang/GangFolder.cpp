#include "GangFolder.h"

#include "RawNames.h"
#include "UploadMain.h"

#include <QCryptographicHash>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Reason(const QString &what, const QByteArray &name) {
    return QStringLiteral("%1 %2: %3").arg(what, ShowName(NameFromBytes(name)), QString::fromLocal8Bit(std::strerror(errno)));
}

// The whole of a regular file of at most `limit` bytes, or false with *problem.
bool ReadRegularFile(int folder, const QByteArray &name, qint64 limit, QByteArray *bytes, QString *problem) {
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *problem = Reason(QStringLiteral("cannot open"), name);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        *problem = QStringLiteral("%1 is not a regular file").arg(ShowName(NameFromBytes(name)));
    bytes->clear();
    char buffer[65536];
    while (ok && bytes->size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *problem = Reason(QStringLiteral("cannot read"), name);
            ok = false;
        }
        if (got <= 0)
            break;
        bytes->append(buffer, got);
    }
    ::close(fd);
    return ok;
}

}  // namespace

TJobFolder CheckJobFolder(const QString &folder) {
    TJobFolder job;
    const QByteArray folderBytes = NameBytes(folder);
    const int dir = ::open(folderBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        job.problem = Reason(QStringLiteral("folder"), folderBytes);
        return job;
    }
    QByteArray config, image;
    if (ReadRegularFile(dir, "simple.dat", PATH_MAX, &config, &job.problem)) {
        // The first line, up to a carriage return, Ctrl-Z or line feed, as the run reads it.
        qsizetype end = 0;
        while (end < config.size() && config[end] != '\r' && config[end] != '\x1a' && config[end] != '\n')
            ++end;
        const QByteArray name = config.left(end);
        job.imageName = NameFromBytes(name);
        if (name.isEmpty())
            job.problem = QStringLiteral("simple.dat names no image");
        else if (ReadRegularFile(dir, name, TForm1::kImageSize, &image, &job.problem) &&
                 image.size() != TForm1::kImageSize)
            job.problem = QStringLiteral("%1 is %2 bytes, not %3")
                              .arg(ShowName(job.imageName))
                              .arg(image.size() > TForm1::kImageSize ? QStringLiteral("more than %1").arg(TForm1::kImageSize)
                                                                     : QString::number(image.size()))
                              .arg(TForm1::kImageSize);
    }
    ::close(dir);
    if (job.problem.isEmpty()) {
        job.size = image.size();
        job.sha256 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    }
    return job;
}

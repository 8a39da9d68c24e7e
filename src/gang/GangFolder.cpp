/*
 * Opens the job folder once and hands its descriptor to ReadJobImage, which fills a buffer of
 * kImageSize bytes. The result either has an empty problem, with size and hash set, or carries the
 * reason the folder was refused.
 */
#include "GangFolder.h"

#include "ImageFiles.h"
#include "RawNames.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TJobFolder CheckJobFolder(const QString &folder) {
    TJobFolder job;
    const QByteArray folderBytes = NameBytes(folder);
    const int dir = ::open(folderBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        job.ending = TEnding::FileError;
        job.problem = QStringLiteral("folder %1: %2")
                          .arg(ShowName(NameFromBytes(folderBytes)), QString::fromLocal8Bit(std::strerror(errno)));
        return job;
    }
    // simple.dat and the image it names, read as a run reads them.
    QByteArray image(kImageSize, '\0');
    const TJobImage read = ReadJobImage(dir, reinterpret_cast<uint8_t *>(image.data()), ::flock);
    job.imageName = NameFromBytes(QByteArray::fromStdString(read.line));
    job.ending = read.ending;
    if (read.ending != TEnding::None)
        job.problem = ShowName(NameFromBytes(QByteArray::fromStdString(read.why)));
    ::close(dir);
    // A refused image keeps size 0 and no hash, though its name may be set. The reader cannot
    // resize the buffer, so size is kImageSize for every image that passes.
    if (job.problem.isEmpty()) {
        job.size = image.size();
        job.sha256 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    }
    return job;
}

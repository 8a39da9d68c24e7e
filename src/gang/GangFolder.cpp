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
        job.problem = QStringLiteral("folder %1: %2")
                          .arg(ShowName(NameFromBytes(folderBytes)), QString::fromLocal8Bit(std::strerror(errno)));
        return job;
    }
    // simple.dat and the image it names, read by the rules a run reads them by.
    QByteArray image;
    try {
        const std::string name = ReadImageName(dir, "simple.dat");
        job.imageName = NameFromBytes(QByteArray::fromStdString(name));
        const QString shown = ShowName(job.imageName);
        if (name.empty()) {
            job.problem = QStringLiteral("simple.dat names no image");
        } else {
            const int32_t size = GetImageSize(dir, name);
            if (CheckImageSize(size) != TImageSize::Right) {
                job.problem = QStringLiteral("%1 is %2 bytes, not %3")
                                  .arg(shown)
                                  .arg(size > TUploadEngine::kImageSize
                                           ? QStringLiteral("more than %1").arg(TUploadEngine::kImageSize)
                                           : QString::number(size))
                                  .arg(TUploadEngine::kImageSize);
            } else {
                image.resize(size);
                std::string why;
                if (!ReadImageAlone(dir, name, reinterpret_cast<uint8_t *>(image.data()), size, ::flock, &why))
                    job.problem = ShowName(NameFromBytes(QByteArray::fromStdString(why)));
            }
        }
    } catch (const EInOutError &e) {
        job.problem = ShowName(NameFromBytes(QByteArray(e.what())));
    }
    ::close(dir);
    if (job.problem.isEmpty()) {
        job.size = image.size();
        job.sha256 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    }
    return job;
}

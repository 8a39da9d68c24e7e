/*
 * Takes board numbers from a file on this PC: TakeNumber does the taking, on the file's path.
 */
#include "NumberSource.h"

#include <QFileInfo>

QString TNumberFile::AbsolutePath() const { return QFileInfo(Path()).absoluteFilePath(); }

TTakeResult TNumberFile::Take(quint64 first, quint64 last, quint64 *number, QString *error,
                              const std::function<bool()> &) {
    return TakeNumber(Path(), first, last, number, error);
}

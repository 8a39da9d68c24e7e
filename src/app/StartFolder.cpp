#include "StartFolder.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

bool EnterStartFolder(const QString &argument, QString *error) {
    if (argument.isEmpty()) {
        *error = QStringLiteral("an empty name is no folder");
        return false;
    }
    const QFileInfo given(argument);
    QString folder = argument;
    if (!given.isDir()) {
        if (given.fileName() != QLatin1String("simple.dat")) {
            *error = given.exists() ? QStringLiteral("%1: neither a folder nor a simple.dat").arg(argument)
                                    : QStringLiteral("%1: no such file or folder").arg(argument);
            return false;
        }
        folder = given.path();  // "." for a bare "simple.dat"
        const QFileInfo parent(folder);
        if (!parent.isDir()) {
            *error = parent.exists() ? QStringLiteral("%1: not a folder").arg(folder)
                                     : QStringLiteral("%1: no such folder").arg(folder);
            return false;
        }
    }
    // chdir itself, not QDir::setCurrent, so that a refusal (a folder the
    // operator may not enter) can say why.
    if (::chdir(QFile::encodeName(folder).constData()) != 0) {
        *error = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

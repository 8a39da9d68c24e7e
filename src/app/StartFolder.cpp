#include "StartFolder.h"

#include "RawNames.h"

#include <QByteArray>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
enum class Kind { Missing, Folder, Other };

// The name is the file system's bytes, UTF-8 or not.
Kind KindOf(const QByteArray &name) {
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return Kind::Missing;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

// "a/b/simple.dat" -> "a/b", "simple.dat" -> ".", "/simple.dat" -> "/".
QByteArray ParentOf(const QByteArray &name) {
    const qsizetype slash = name.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : name.left(slash);
}
}  // namespace

bool EnterStartFolder(const QString &argument, QString *error) {
    if (argument.isEmpty()) {
        *error = QStringLiteral("an empty name is no folder");
        return false;
    }
    const QByteArray given = NameBytes(argument);
    const QString shown = ShowName(argument);
    QByteArray folder = given;
    if (KindOf(given) != Kind::Folder) {
        const qsizetype slash = given.lastIndexOf('/');
        if (given.mid(slash + 1) != "simple.dat") {
            *error = KindOf(given) == Kind::Other ? QStringLiteral("%1: neither a folder nor a simple.dat").arg(shown)
                                                  : QStringLiteral("%1: no such file or folder").arg(shown);
            return false;
        }
        folder = ParentOf(given);
        const Kind parent = KindOf(folder);
        if (parent != Kind::Folder) {
            const QString shownFolder = ShowName(NameFromBytes(folder));
            *error = parent == Kind::Other ? QStringLiteral("%1: not a folder").arg(shownFolder)
                                           : QStringLiteral("%1: no such folder").arg(shownFolder);
            return false;
        }
    }
    // chdir itself, so that a refusal (a folder the operator may not enter)
    // can say why.
    if (::chdir(folder.constData()) != 0) {
        *error = QStringLiteral("%1: %2").arg(ShowName(NameFromBytes(folder)),
                                              QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

QString CurrentFolder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? NameFromBytes(QByteArray(buffer)) : QString();
}

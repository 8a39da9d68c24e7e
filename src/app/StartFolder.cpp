#include "StartFolder.h"

#include "RawNames.h"

#include <QByteArray>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Unreachable: the system would not look (a name longer than it allows, a
// folder on the way that may not be searched); errno says why.
enum class Kind { Missing, Folder, Other, Unreachable };

struct Look {
    Kind kind;
    int why;  // errno, when unreachable
};

// The name is the file system's bytes, UTF-8 or not.
Look KindOf(const QByteArray &name) {
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unreachable, errno};
    return {S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other, 0};
}

QString Unreachable(const QByteArray &name, int why) {
    return QStringLiteral("%1: %2").arg(ShowName(NameFromBytes(name)), QString::fromLocal8Bit(std::strerror(why)));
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
    const Look look = KindOf(given);
    const Kind kind = look.kind;
    if (kind == Kind::Unreachable) {
        *error = Unreachable(given, look.why);
        return false;
    }
    if (kind != Kind::Folder) {
        const qsizetype slash = given.lastIndexOf('/');
        if (given.mid(slash + 1) != "simple.dat") {
            *error = kind == Kind::Other ? QStringLiteral("%1: neither a folder nor a simple.dat").arg(shown)
                                         : QStringLiteral("%1: no such file or folder").arg(shown);
            return false;
        }
        folder = ParentOf(given);
        const Look parentLook = KindOf(folder);
        const Kind parent = parentLook.kind;
        if (parent == Kind::Unreachable) {
            *error = Unreachable(folder, parentLook.why);
            return false;
        }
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

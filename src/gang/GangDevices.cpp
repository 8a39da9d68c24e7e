#include "GangDevices.h"

#include "RawNames.h"
#include "SerialDevices.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The device numbers' owners from /proc/devices: the pseudo-terminals have
// none of the sysfs entries real ports have.
bool IsPseudoTerminalMajor(unsigned major) {
    QFile devices(QStringLiteral("/proc/devices"));
    if (!devices.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    for (const QByteArray &line : devices.readAll().split('\n')) {
        if (line.startsWith("Block"))
            break;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 2 && fields[0].toUInt() == major && fields[1] == "pts")
            return true;
    }
    return false;
}

// The resolved path of an entry given as bytes, or empty for a link to nowhere.
QString Resolve(const QByteArray &entry) {
    char *real = ::realpath(entry.constData(), nullptr);
    if (!real)
        return QString();
    const QString resolved = NameFromBytes(QByteArray(real));
    std::free(real);
    return resolved;
}

// A device node made anew (a plugging) differs from the last in its inode or,
// for nodes whose numbers come back (devpts, a re-plugged adapter's minor),
// in the time it was made; a tty's reads and writes change neither. Any other
// file (a test rig's stand-ins) by its inode alone, as writing to it changes
// its times.
QString NodeIdentity(const struct stat &st) {
    QString identity = QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    if (S_ISCHR(st.st_mode))
        identity += QStringLiteral(":%1:%2.%3").arg(quint64(st.st_rdev)).arg(qint64(st.st_ctim.tv_sec)).arg(qint64(st.st_ctim.tv_nsec));
    return identity;
}

}  // namespace

QStringList DefaultPortGlobs() {
    return {QStringLiteral("/dev/serial/by-id/*"), QStringLiteral("/dev/ttyUSB*"), QStringLiteral("/dev/ttyACM*")};
}

bool IsSerialDevice(const QString &target) {
    struct stat st {};
    if (::stat(NameBytes(target).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // Every terminal the kernel knows by its number sits in the tty class.
    const QString subsystem = QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (QFileInfo(subsystem).canonicalFilePath().endsWith(QLatin1String("/class/tty")))
        return true;
    return IsPseudoTerminalMajor(major(st.st_rdev));
}

QList<TGangDevice> MatchDevices(const QStringList &globs, const TDeviceFilter &isDevice) {
    QList<TGangDevice> devices;
    QSet<QString> targets;
    for (const QString &glob : globs) {
        const QByteArray bytes = NameBytes(glob);
        const qsizetype slash = bytes.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
        const QByteArray pattern = bytes.mid(slash + 1);
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            continue;
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != ".." && ::fnmatch(pattern.constData(), name.constData(), FNM_PERIOD) == 0)
                names << name;
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const QByteArray &name : names) {
            const QByteArray path = folder == "/" ? "/" + name : folder + "/" + name;
            const QString target = Resolve(path);
            struct stat st {};
            if (target.isEmpty() || targets.contains(target) || ::stat(path.constData(), &st) != 0 ||
                S_ISDIR(st.st_mode) || !isDevice(target))
                continue;
            targets.insert(target);
            TGangDevice device;
            device.path = NameFromBytes(path);
            device.target = target;
            device.node = NodeIdentity(st);
            devices.append(device);
        }
    }
    return devices;
}

void DescribeDevices(QList<TGangDevice> *devices) {
    if (devices->isEmpty())
        return;
    const TSerialDevices present = SystemSerialDevices();
    for (TGangDevice &device : *devices) {
        for (const TSerialDevice &serial : present) {
            if (QFileInfo(serial.path).canonicalFilePath() != device.target)
                continue;
            device.byId = serial.byId;
            device.description = serial.description;
            device.usbSerial = serial.serialNumber;
            break;
        }
    }
}

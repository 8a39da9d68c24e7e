/*
 * Appends finished runs to a CSV file, opening and closing it for each line, so no descriptor is
 * held between runs. Append turns the entry into bytes with JournalLine, puts JournalHeader in
 * front when the file is empty, writes it all at once and syncs before it reports success. The
 * header and the line must list the same columns in the same order.
 */
#include "GangJournal.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Quoted only when it has to be: a comma, a quote or a line break inside;
// quotes inside are doubled.
QByteArray CsvField(const QString &text) {
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r')) {
        // Inner quotes are doubled before the outer pair goes on, as that pair must stay single:
        // a"b becomes "a""b".
        field.replace("\"", "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

// Reads errno, so call it straight after the failed call, before close can change it.
QString SystemError(const QString &path, const char *what) {
    return QStringLiteral("journal %1: cannot %2: %3").arg(path, QLatin1String(what),
                                                            QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

QByteArray JournalHeader() {
    return QByteArrayLiteral("time,port,by_id,usb_serial,image,sha256,ending,status,seconds,serial,sent_sha256\r\n");
}

QByteArray JournalLine(const TJournalEntry &e) {
    // With a fixed offset, Qt::ISODate writes the offset too, as in 12:00:00+02:00; a plain local
    // time would go without.
    const QDateTime local = e.when.toOffsetFromUtc(e.when.offsetFromUtc());
    const QStringList fields{local.toString(Qt::ISODate),
                             e.port,
                             e.byId,
                             e.usbSerial,
                             e.image,
                             e.sha256,
                             e.ending,
                             QString::number(e.status),
                             QString::number(e.seconds, 'f', 1),
                             e.serial,
                             e.sentSha256};
    QByteArray line;
    for (const QString &f : fields) {
        if (!line.isEmpty())
            line += ',';
        line += CsvField(f);
    }
    return line + "\r\n";
}

bool TGangJournal::Append(const TJournalEntry &entry, QString *error) const {
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = SystemError(path_, "open it");
        return false;
    }
    struct stat st {};
    QByteArray bytes = JournalLine(entry);
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        bytes.prepend(JournalHeader());
    // One write, so a crash leaves whole lines only.
    const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    bool ok = n == bytes.size();
    if (!ok)
        *error = n < 0 ? SystemError(path_, "write to it")
                       : QStringLiteral("journal %1: cannot write to it: the disk is full").arg(path_);
    // EINVAL means a kind of file that cannot be synced, such as a pipe: the line still counts as
    // written.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
        *error = SystemError(path_, "sync it");
        ok = false;
    }
    ::close(fd);
    return ok;
}

#include "RunJournal.h"

#include "RawNames.h"
#include "RunColumns.h"
#include "RunSpool.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The records of CSV text given a piece at a time: quoted fields may hold
// commas, quotes and line breaks. A last line without its line end is a
// torn line: never handed over.
class TCsvRecords {
public:
    template <class TRecord>
    void Feed(const char *text, qsizetype size, TRecord &&record) {
        for (qsizetype i = 0; i < size; ++i) {
            const char c = text[i];
            if (quoted_) {
                if (c == '"')
                    quoted_ = false, closed_ = true;  // or the first of two: a quote inside
                else
                    field_ += c;
                continue;
            }
            const bool closed = std::exchange(closed_, false);
            if (c == '"') {
                if (closed)
                    field_ += c;
                quoted_ = any_ = true;
            } else if (c == ',') {
                record_ << QString::fromUtf8(field_);
                field_.clear();
                any_ = true;
            } else if (c == '\n') {
                if (any_ || !field_.isEmpty()) {
                    record_ << QString::fromUtf8(field_);
                    record(std::as_const(record_));
                }
                record_.clear();
                field_.clear();
                any_ = false;
            } else if (c != '\r') {
                field_ += c;
                any_ = true;
            }
        }
    }

private:
    QStringList record_;
    QByteArray field_;
    bool quoted_ = false, closed_ = false, any_ = false;
};

// The runs of a journal's CSV records: a header names the columns of the
// records after it; records of other columns, or torn, are passed over.
class TJournalReader {
public:
    template <class TEach>
    void Feed(const char *text, qsizetype size, TEach &&each) {
        csv_.Feed(text, size, [&](const QStringList &record) {
            if (record.value(0) == QLatin1String(first_)) {  // a header: the columns from here on
                order_.clear();
                for (const QString &name : record) {
                    const TRunColumn *found = nullptr;
                    for (const TRunColumn *column : JournalColumns())
                        if (name == QLatin1String(column->journalName))
                            found = column;
                    order_ << found;
                }
                return;
            }
            if (order_.isEmpty() || record.size() != order_.size())
                return;
            TJournalEntry entry;
            for (qsizetype i = 0; i < record.size(); ++i)
                if (order_[i])
                    order_[i]->read(entry, record[i], TRunPlace::Journal);
            if (entry.when.isValid())
                each(std::as_const(entry));
        });
    }

private:
    TCsvRecords csv_;
    QList<const TRunColumn *> order_;  // by the header's column, null for a column not ours
    const char *first_ = JournalColumns().first()->journalName;
};

QString SystemError(const QString &path, const char *what) {
    return QStringLiteral("journal %1: cannot %2: %3")
        .arg(ShowName(path), QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Opened for appending without ever waiting (a FIFO with no reader is refused
// by the system at once, one with a reader is refused below); -1 with *error.
int OpenForAppending(const QString &path, QString *error) {
    const int fd = ::open(NameBytes(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          0644);
    if (fd < 0) {
        *error = errno == ENXIO ? QStringLiteral("journal %1: not a regular file").arg(ShowName(path))
                                : SystemError(path, "open it");
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("journal %1: not a regular file").arg(ShowName(path));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Quoted only when it has to be: a comma, a quote or a line break inside;
// quotes inside are doubled.
QByteArray CsvField(const QString &text) {
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r')) {
        field.replace("\"", "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

// The header and every CSV line are made from the run's columns, and read
// back by them, so they cannot disagree.
QByteArray JournalHeader() {
    QByteArray header;
    for (const TRunColumn *column : JournalColumns())
        header += (header.isEmpty() ? "" : ",") + QByteArray(column->journalName);
    return header + "\r\n";
}

QByteArray JournalCsvLine(const TJournalEntry &e) {
    QByteArray line;
    for (const TRunColumn *column : JournalColumns())
        line += (column == JournalColumns().first() ? "" : ",") + CsvField(column->write(e, TRunPlace::Journal));
    return line + "\r\n";
}

QList<TJournalEntry> ReadJournal(const QByteArray &text) {
    QList<TJournalEntry> entries;
    TJournalReader().Feed(text.constData(), text.size(), [&](const TJournalEntry &entry) { entries << entry; });
    return entries;
}

QString JournalProblem(const QString &path) {
    QString error;
    const int fd = OpenForAppending(path, &error);
    if (fd >= 0)
        ::close(fd);
    return error;
}

// ------------------------------------------------------------- the journal

TRunJournal::TRunJournal(QString path) : TRunRecord(std::move(path)) {}
TRunJournal::~TRunJournal() = default;

QString TRunJournal::AbsolutePath() const { return QFileInfo(path_).absoluteFilePath(); }

QString TRunJournal::Problem() const { return JournalProblem(path_); }

void TRunJournal::SetPath(const QString &path) { path_ = path; }

QString TRunJournal::SpoolPath() const { return path_.isEmpty() ? QString() : TRunSpool::PathForJournal(path_); }

int TRunJournal::Waiting() const {
    return int(waiting_.size()) + (path_.isEmpty() ? 0 : TRunSpool(SpoolPath()).Count());
}

void TRunJournal::ReadHistory(const QDateTime &) {
    history_ = ReadJournal(Text());
    historyRead_ = true;
}

bool TRunJournal::TakeHistory(QList<TJournalEntry> *runs) {
    if (!historyRead_)
        return false;
    *runs = history_;
    history_.clear();
    historyRead_ = false;
    return true;
}

bool TRunJournal::ReadPeriodEach(const QDateTime &, const QDateTime &, const TRunTotal &total, const TEachRun &each,
                                 QString *error) const {
    QFile file(path_);
    const auto cannot = [&](const QString &why) {
        *error = QStringLiteral("cannot read journal %1: %2").arg(path_, why);
        return false;
    };
    if (QFileInfo(path_).isDir())
        return cannot(QStringLiteral("a folder"));
    if (!file.open(QIODevice::ReadOnly))
        return cannot(file.errorString());
    // A piece at a time, twice: its lines first, for how far the reading has got.
    constexpr qint64 kPiece = 1 << 20;
    QByteArray piece(kPiece, Qt::Uninitialized);
    qint64 lines = 0, got = 0;
    while ((got = file.read(piece.data(), kPiece)) > 0)
        lines += std::count(piece.constData(), piece.constData() + got, '\n');
    if (got < 0 || !file.seek(0))
        return cannot(file.errorString());
    // A file of other text would read as an empty period: say what it is instead.
    const QByteArray header = JournalHeader().trimmed().left(5);
    const QByteArray start = file.peek(header.size());
    if (!start.startsWith(header) && !file.peek(kPiece).trimmed().isEmpty()) {
        *error = QStringLiteral("%1 is not a journal of runs (its first line is not the journal's header)").arg(path_);
        return false;
    }
    total(std::max<qint64>(0, lines - 1));  // less the header
    TJournalReader reader;
    while ((got = file.read(piece.data(), kPiece)) > 0)
        reader.Feed(piece.constData(), got, each);
    if (got < 0)
        return cannot(file.errorString());
    return true;
}

// ------------------------------------------------------------- appending

namespace {

// A CSV line as it waits in the spool: one JSON object a spool line, as the
// CSV line itself may hold line breaks inside its quotes.
QByteArray SpoolRecord(const QByteArray &line) {
    return QJsonDocument(QJsonObject{{QStringLiteral("line"), QString::fromUtf8(line)}}).toJson(QJsonDocument::Compact);
}
QByteArray CsvLineOfRecord(const QByteArray &record) {
    return QJsonDocument::fromJson(record).object().value(QLatin1String("line")).toString().toUtf8();
}

}  // namespace

bool TRunJournal::Append(const TJournalEntry &entry, QString *error) {
    waiting_ << JournalCsvLine(entry);
    return Flush(error);
}

namespace {
// The run a CSV line is of, by its run_id; empty for a line written before
// lines had one.
QString RunIdOfLine(const QByteArray &line) { return ReadJournal(JournalHeader() + line).value(0).runId; }
}  // namespace

QSet<QString> TRunJournal::RecordedRunIds() const {
    QSet<QString> ids;
    for (const TJournalEntry &run : ReadJournal(Text()))
        if (!run.runId.isEmpty())
            ids.insert(run.runId);
    // Those waiting in the spool are safe on disk and go in with the next run.
    for (const QByteArray &record : TRunSpool(SpoolPath()).Records())
        if (const QString id = RunIdOfLine(CsvLineOfRecord(record)); !id.isEmpty())
            ids.insert(id);
    return ids;
}


// One write a CSV line, so a crash leaves whole CSV lines only; after the
// header when the file is empty.
bool TRunJournal::WriteCsvLine(int fd, const QByteArray &line, QString *error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = SystemError(path_, "examine it");
        return false;
    }
    // A file begun with other columns gets ours first, so that it reads back.
    bool header = st.st_size == 0;
    if (!header && headed_ != path_) {
        QByteArray last;
        for (const QByteArray &l : Text().split('\n'))
            if (l.startsWith(JournalColumns().first()->journalName + QByteArray(",")))
                last = l + '\n';
        header = last != JournalHeader();
    }
    const QByteArray bytes = header ? JournalHeader() + line : line;
    // One write a CSV line, so a crash leaves whole CSV lines only.
    const ssize_t n = (write_ ? write_ : ::write)(fd, bytes.constData(), size_t(bytes.size()));
    if (n == bytes.size()) {
        headed_ = path_;
        return true;
    }
    *error = n < 0 ? SystemError(path_, "write to it")
                   : QStringLiteral("journal %1: cannot write to it: the disk is full").arg(ShowName(path_));
    // A torn CSV line would glue the next one onto it: taken back, kept to write again.
    if (n > 0 && ::ftruncate(fd, st.st_size) != 0)
        *error += QStringLiteral("; a part of a line is left in it");
    return false;
}

bool TRunJournal::Flush(QString *error) {
    TRunSpool spool(SpoolPath());
    if (waiting_.isEmpty() && spool.Count() == 0)
        return true;
    const int fd = OpenForAppending(path_, error);
    bool ok = fd >= 0;
    // The CSV lines an earlier run had to leave in the spool go first, in their
    // order, each synced before the spool lets it go; one the journal holds
    // already (written before a crash took it out of the spool) is not
    // written again.
    QSet<QString> written;
    if (ok && spool.Count() > 0)
        for (const TJournalEntry &run : ReadJournal(Text()))
            written.insert(run.runId);
    if (ok)
        ok = spool.Send(
            [&](const QByteArray &record, QString *why, bool *refused) {
                const QByteArray line = CsvLineOfRecord(record);
                if (line.isEmpty()) {
                    *why = QStringLiteral("spool %1: a record that is not a journal line").arg(spool.Path());
                    *refused = true;
                    return false;
                }
                const QString id = RunIdOfLine(line);
                if (!id.isEmpty() && written.contains(id))
                    return true;
                written.insert(id);
                if (!WriteCsvLine(fd, line, why))
                    return false;
                if (::fsync(fd) != 0 && errno != EINVAL) {
                    *why = SystemError(path_, "sync it");
                    return false;
                }
                return true;
            },
            error);
    while (ok && !waiting_.isEmpty()) {
        ok = WriteCsvLine(fd, waiting_.first(), error);
        if (ok)
            waiting_.removeFirst();
    }
    if (fd >= 0) {
        if (::fsync(fd) != 0 && errno != EINVAL && ok) {
            *error = SystemError(path_, "sync it");
            ok = false;
        }
        ::close(fd);
    }
    if (!ok && keepOnDisk_)
        KeepWaitingOnDisk(error);
    return ok;
}

void TRunJournal::KeepWaitingOnDisk(QString *error) {
    TRunSpool spool(SpoolPath());
    while (!waiting_.isEmpty()) {
        QString why;
        if (!spool.Append(SpoolRecord(waiting_.first()), &why)) {
            *error += QStringLiteral("; the line cannot be kept either, it is lost: ") + why;
            return;
        }
        waiting_.removeFirst();
    }
    *error += QStringLiteral("; the line waits in %1 (%2 waiting) and goes into the journal with the next run that "
                             "can write to it")
                  .arg(spool.Path())
                  .arg(spool.Count());
}

bool TRunJournal::KeepWaiting(QString *error) {
    if (waiting_.isEmpty())
        return true;
    QString said;
    KeepWaitingOnDisk(&said);
    if (waiting_.isEmpty())
        return true;
    *error = QStringLiteral("journal %1: %2 line(s) lost at close%3").arg(ShowName(path_)).arg(waiting_.size()).arg(said);
    return false;
}

void TRunJournal::TakeKept() {
    if (TRunSpool(SpoolPath()).Count() == 0)
        return;
    QString error;  // what cannot go in now stays in the spool for the next Flush
    Flush(&error);
}

QByteArray TRunJournal::Text() const {
    QByteArray text;
    const int fd = ::open(NameBytes(path_).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        return text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                text.append(buffer, got);
    }
    ::close(fd);
    return text;
}

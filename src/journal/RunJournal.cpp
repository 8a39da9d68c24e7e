#include "RunJournal.h"

#include "JournalTime.h"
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
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The records of CSV text given a piece at a time, each as its fields'
// bytes: quoted fields may hold commas, quotes and line breaks. A last line
// without its line end is a torn line: never handed over. A line without a
// quote, as nearly every journal line is, is cut at its commas where it lies.
class TCsvRecords {
public:
    template <class TRecord>
    void Feed(const char *text, qsizetype size, TRecord &&record) {
        const bool held = !held_.empty();
        if (held)
            held_.append(text, size_t(size));
        const char *begin = held ? held_.data() : text;
        const char *end = held ? begin + held_.size() : text + size;
        const char *rest = Records(begin, end, record);
        if (held)
            held_.erase(0, size_t(rest - begin));
        else
            held_.assign(rest, end);
    }

private:
    // Hands over the whole records of begin..end; where the first one not
    // whole yet begins.
    template <class TRecord>
    const char *Records(const char *p, const char *end, TRecord &record) {
        while (p < end) {
            const char *line = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!line)
                return p;
            const char *last = line > p && line[-1] == '\r' ? line - 1 : line;
            if (std::memchr(p, '"', size_t(line - p)) || std::memchr(p, '\r', size_t(last - p))) {
                const char *next = Quoted(p, end);
                if (!next)
                    return p;
                if (!fields_.empty())
                    record(std::as_const(fields_));
                p = next;
                continue;
            }
            if (last > p) {  // an empty line is no record
                fields_.clear();
                for (const char *field = p;;) {
                    const char *comma = static_cast<const char *>(std::memchr(field, ',', size_t(last - field)));
                    fields_.emplace_back(field, size_t((comma ? comma : last) - field));
                    if (!comma)
                        break;
                    field = comma + 1;
                }
                record(std::as_const(fields_));
            }
            p = line + 1;
        }
        return p;
    }

    // One record that may quote, from p: its fields (none for an empty line)
    // and where the next record begins, or null when it does not end before `end`.
    const char *Quoted(const char *p, const char *end) {
        unquoted_.clear();
        ends_.clear();
        bool quoted = false, closed = false, any = false;
        for (; p < end; ++p) {
            const char c = *p;
            if (quoted) {
                if (c == '"')
                    quoted = false, closed = true;  // or the first of two: a quote inside
                else
                    unquoted_ += c;
                continue;
            }
            const bool wasClosed = std::exchange(closed, false);
            if (c == '"') {
                if (wasClosed)
                    unquoted_ += c;
                quoted = any = true;
            } else if (c == ',') {
                ends_.push_back(unquoted_.size());
                any = true;
            } else if (c == '\n') {
                fields_.clear();
                if (any) {  // else an empty line: no record
                    ends_.push_back(unquoted_.size());
                    size_t from = 0;
                    for (const size_t to : ends_) {
                        fields_.emplace_back(unquoted_.data() + from, to - from);
                        from = to;
                    }
                }
                return p + 1;
            } else if (c != '\r') {
                unquoted_ += c;
                any = true;
            }
        }
        return nullptr;
    }

    std::string held_;      // the start of a record the last piece cut off
    std::string unquoted_;  // a quoting record's fields one after another, quotes taken out
    std::vector<size_t> ends_;
    std::vector<std::string_view> fields_;
};

// What the shift's figures never read of a run: a counted reading leaves it out.
bool CountedColumn(const TRunColumn *column) {
    for (const char *name : {"usb_serial", "sent_sha256", "run_id", "percent", "block", "blocks"})
        if (std::strcmp(column->journalName, name) == 0)
            return false;
    return true;
}

// The runs of a journal's CSV records: a header names the columns of the
// records after it; records of other columns, or torn, are passed over.
class TJournalReader {
public:
    TJournalReader() = default;
    // A counted reading of from..to (either invalid: no bound).
    TJournalReader(TRunFields fields, const QDateTime &from, const QDateTime &to)
        : counted_(fields == TRunFields::Counted),
          fromMs_(from.isValid() ? from.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()),
          toMs_(to.isValid() ? to.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max()) {}

    template <class TEach>
    void Feed(const char *text, qsizetype size, TEach &&each) {
        csv_.Feed(text, size, [&](const std::vector<std::string_view> &record) {
            if (record.front() == first_) {  // a header: the columns from here on
                Header(record);
                return;
            }
            if (order_.empty() || record.size() != order_.size())
                return;
            TJournalEntry entry;
            if (counted_) {
                // The time first: a run outside the period needs only its board number.
                if (time_ < 0)
                    return;
                TJournalTime end;
                if (ReadJournalTimeForm(record[size_t(time_)], &end)) {
                    entry.when = QDateTime::fromMSecsSinceEpoch(end.utcMs, Qt::UTC);
                } else {
                    entry.when = ReadJournalTime(record[size_t(time_)]);
                    if (!entry.when.isValid())
                        return;
                    end.utcMs = entry.when.toMSecsSinceEpoch();
                }
                if (end.utcMs < fromMs_ || end.utcMs >= toMs_) {
                    if (serial_ >= 0)
                        order_[size_t(serial_)]->read(entry, Text(size_t(serial_), record), TRunPlace::Journal);
                    each(std::as_const(entry));
                    return;
                }
            }
            for (size_t i = 0; i < record.size(); ++i)
                if (order_[i] && (!counted_ || (wanted_[i] && int(i) != time_)))
                    order_[i]->read(entry, Text(i, record), TRunPlace::Journal);
            if (entry.when.isValid())
                each(std::as_const(entry));
        });
    }

private:
    void Header(const std::vector<std::string_view> &record) {
        order_.clear();
        wanted_.clear();
        texts_.assign(record.size(), {});
        time_ = serial_ = -1;
        for (const std::string_view name : record) {
            const TRunColumn *found = nullptr;
            for (const TRunColumn *column : JournalColumns())
                if (name == column->journalName)
                    found = column;
            if (found && std::strcmp(found->journalName, "time") == 0)
                time_ = int(order_.size());
            if (found && std::strcmp(found->journalName, "serial") == 0)
                serial_ = int(order_.size());
            wanted_.push_back(found && CountedColumn(found));
            order_.push_back(found);
        }
    }

    // A field's text; the same bytes as the same column's last are not read
    // again (a journal's image, ending and status seldom change from line to line).
    const QString &Text(size_t i, const std::vector<std::string_view> &record) {
        TText &text = texts_[i];
        if (!text.read || text.bytes != record[i]) {
            text.bytes.assign(record[i]);
            text.text = QString::fromUtf8(record[i].data(), qsizetype(record[i].size()));
            text.read = true;
        }
        return text.text;
    }

    struct TText {
        std::string bytes;
        QString text;
        bool read = false;
    };
    TCsvRecords csv_;
    std::vector<const TRunColumn *> order_;  // by the header's column, null for a column not ours
    std::vector<bool> wanted_;               // by the header's column: what a counted reading reads
    std::vector<TText> texts_;               // by the header's column
    int time_ = -1, serial_ = -1;            // their places in the header
    const std::string_view first_ = JournalColumns().first()->journalName;
    bool counted_ = false;
    qint64 fromMs_ = std::numeric_limits<qint64>::min(), toMs_ = std::numeric_limits<qint64>::max();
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

bool TRunJournal::ReadPeriodEach(const QDateTime &from, const QDateTime &to, TRunFields fields,
                                 const TRunTotal &total, const TEachRun &each, QString *error) const {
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
    QByteArray piece(pieceSize_, Qt::Uninitialized);
    qint64 lines = 0, got = 0;
    while ((got = file.read(piece.data(), pieceSize_)) > 0)
        for (const char *p = piece.constData(), *end = p + got;
             (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))); ++p)
            ++lines;
    if (got < 0 || !file.seek(0))
        return cannot(file.errorString());
    // A file of other text would read as an empty period: say what it is instead.
    const QByteArray header = JournalHeader().trimmed().left(5);
    const QByteArray start = file.peek(header.size());
    if (!start.startsWith(header) && !file.peek(1 << 20).trimmed().isEmpty()) {
        *error = QStringLiteral("%1 is not a journal of runs (its first line is not the journal's header)").arg(path_);
        return false;
    }
    total(std::max<qint64>(0, lines - 1));  // less the header
    TJournalReader reader(fields, from, to);
    while ((got = file.read(piece.data(), pieceSize_)) > 0)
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

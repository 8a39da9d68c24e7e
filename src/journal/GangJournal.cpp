#include "GangJournal.h"

#include "LineDatabase.h"
#include "RawNames.h"
#include "RunSpool.h"
#include "WholeNumber.h"

#include <QSysInfo>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>
#include <QSet>

#include <algorithm>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A status or an attempt as the journal holds it; `none` for what is not one.
int JournalInt(const QString &text, int none) {
    qint64 v = 0;
    return ReadNumberIn(text, 0, INT_MAX, &v) ? int(v) : none;
}

// The one list of the journal's columns: the header and every line are made
// from it, and read back by it, so they cannot disagree.
struct TColumn {
    const char *name;
    QString (*get)(const TJournalEntry &);
    void (*set)(TJournalEntry &, const QString &);
};

const TColumn kColumns[] = {
    {"time",
     [](const TJournalEntry &e) { return e.when.toOffsetFromUtc(e.when.offsetFromUtc()).toString(Qt::ISODate); },
     [](TJournalEntry &e, const QString &v) { e.when = QDateTime::fromString(v, Qt::ISODate); }},
    {"port", [](const TJournalEntry &e) { return ShowName(e.port); },
     [](TJournalEntry &e, const QString &v) { e.port = v; }},
    {"by_id", [](const TJournalEntry &e) { return ShowName(e.byId); },
     [](TJournalEntry &e, const QString &v) { e.byId = v; }},
    {"usb_serial", [](const TJournalEntry &e) { return e.usbSerial; },
     [](TJournalEntry &e, const QString &v) { e.usbSerial = v; }},
    {"image", [](const TJournalEntry &e) { return ShowName(e.image); },
     [](TJournalEntry &e, const QString &v) { e.image = v; }},
    {"sha256", [](const TJournalEntry &e) { return e.sha256; },
     [](TJournalEntry &e, const QString &v) { e.sha256 = v; }},
    {"ending", [](const TJournalEntry &e) { return e.ending; },
     [](TJournalEntry &e, const QString &v) { e.ending = v; }},
    {"status", [](const TJournalEntry &e) { return QString::number(e.status); },
     [](TJournalEntry &e, const QString &v) { e.status = JournalInt(v, 0); }},
    {"seconds", [](const TJournalEntry &e) { return QString::number(e.seconds, 'f', 1); },
     [](TJournalEntry &e, const QString &v) { e.seconds = v.toDouble(); }},
    {"attempt", [](const TJournalEntry &e) { return QString::number(e.attempt); },
     [](TJournalEntry &e, const QString &v) { e.attempt = qMax(1, JournalInt(v, 1)); }},
    {"serial", [](const TJournalEntry &e) { return e.serial; },
     [](TJournalEntry &e, const QString &v) { e.serial = v; }},
    {"sent_sha256", [](const TJournalEntry &e) { return e.sentSha256; },
     [](TJournalEntry &e, const QString &v) { e.sentSha256 = v; }},
    {"board", [](const TJournalEntry &e) { return e.board; },
     [](TJournalEntry &e, const QString &v) { e.board = v; }},
};

// The records of CSV text: quoted fields may hold commas, quotes and line breaks.
QList<QStringList> CsvRecords(const QByteArray &text) {
    QList<QStringList> records;
    QStringList record;
    QByteArray field;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"')
                field += text.at(++i);
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            record << QString::fromUtf8(field);
            field.clear();
            any = true;
        } else if (c == '\n') {
            if (any || !field.isEmpty())
                records << (record << QString::fromUtf8(field));
            record.clear();
            field.clear();
            any = false;
        } else if (c != '\r') {
            field += c;
            any = true;
        }
    }
    return records;  // a last line without its line end is a torn line: left out
}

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

QByteArray JournalHeader() {
    QByteArray header;
    for (const TColumn &column : kColumns)
        header += (header.isEmpty() ? "" : ",") + QByteArray(column.name);
    return header + "\r\n";
}

QByteArray JournalLine(const TJournalEntry &e) {
    QByteArray line;
    for (const TColumn &column : kColumns)
        line += (&column == kColumns ? "" : ",") + CsvField(column.get(e));
    return line + "\r\n";
}

QList<TJournalEntry> ReadJournal(const QByteArray &text) {
    QList<TJournalEntry> entries;
    QList<const TColumn *> order;  // by the header's column, null for a column not ours
    for (const QStringList &record : CsvRecords(text)) {
        if (record.value(0) == QLatin1String(kColumns[0].name)) {  // a header: the columns from here on
            order.clear();
            for (const QString &name : record) {
                const TColumn *found = nullptr;
                for (const TColumn &column : kColumns)
                    if (name == QLatin1String(column.name))
                        found = &column;
                order << found;
            }
            continue;
        }
        if (order.isEmpty() || record.size() != order.size())
            continue;
        TJournalEntry entry;
        for (qsizetype i = 0; i < record.size(); ++i)
            if (order[i])
                order[i]->set(entry, record[i]);
        if (entry.when.isValid())
            entries << entry;
    }
    return entries;
}

QString NotFlashedEnding(const QString &ending) { return QStringLiteral("not flashed: ") + ending; }

QString JournalProblem(const QString &path) {
    QString error;
    // A database is reached when there is something to send, never at start:
    // the uploads need not wait for it.
    if (IsDatabaseUri(path))
        return CheckDatabaseUri(path, &error)
                   ? QString()
                   : QStringLiteral("journal %1: not a connection URI: %2").arg(UriWithoutPassword(path), error);
    const int fd = OpenForAppending(path, &error);
    if (fd >= 0)
        ::close(fd);
    return error;
}

// ------------------------------------------------------------ the database

namespace {

// Sends the spool's rows to the database, oldest first; a row the database
// refuses for good is kept beside the spool and the next one goes.
bool SendSpool(const QString &uri, TLineDatabase &database, QString *error) {
    // A row whose sending was given up stays: the database takes it once all the same.
    TRunSpool spool(TRunSpool::PathFor(uri));
    return spool.Send(
        [&](const QByteArray &record, QString *why, bool *refused) {
            QJsonParseError parse{};
            const QJsonDocument row = QJsonDocument::fromJson(record, &parse);
            if (!row.isObject()) {
                *why = QStringLiteral("spool %1: a record that is not a row: %2").arg(spool.Path(), parse.errorString());
                *refused = true;
                return false;
            }
            return database.Insert(row.object(), why, refused);
        },
        error);
}

}  // namespace

// Sends in a thread of its own whenever kicked, until the journal goes.
class TDatabaseSender {
public:
    explicit TDatabaseSender(QString uri) : uri_(std::move(uri)), thread_([this] { Loop(); }) {}
    ~TDatabaseSender() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void Kick() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kicked_ = true;
        }
        wake_.notify_one();
    }
    QString Problem() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return problem_;
    }
    void AskHistory(const QString &station, const QDateTime &before) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            historyStation_ = station;
            historyBefore_ = before;
            historyAsked_ = kicked_ = true;
        }
        wake_.notify_one();
    }
    bool TakeHistory(QList<QJsonObject> *rows) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!historyRead_)
            return false;
        *rows = history_;
        historyRead_ = historyAsked_ = false;
        return true;
    }

private:
    void Loop() {
        TLineDatabase database(uri_);
        // A view that closes does not wait for the database.
        database.SetLimits({[this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return stop_;
        }});
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return kicked_ || stop_; });
            if (stop_)
                return;
            kicked_ = false;
            const bool readHistory = historyAsked_ && !historyRead_;
            const QString station = historyStation_;
            const QDateTime before = historyBefore_;
            lock.unlock();
            QString error;
            QList<QJsonObject> history;
            const bool read = readHistory && database.ReadRuns(station, before, &history, &error);
            const bool sent = SendSpool(uri_, database, &error);
            lock.lock();
            problem_ = sent ? QString() : error;
            if (read) {
                history_ = history;
                historyRead_ = true;
            }
        }
    }

    const QString uri_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool kicked_ = false, stop_ = false;
    QString problem_;
    bool historyAsked_ = false, historyRead_ = false;
    QString historyStation_;
    QDateTime historyBefore_;
    QList<QJsonObject> history_;
    std::thread thread_;  // last: it starts once the rest is there
};

TGangJournal::TGangJournal(QString path) : path_(std::move(path)), station_(QSysInfo::machineHostName()) {}
TGangJournal::~TGangJournal() = default;

bool TGangJournal::IsDatabase() const { return IsDatabaseUri(path_); }

QString TGangJournal::Shown() const { return IsDatabase() ? UriWithoutPassword(path_) : ShowName(path_); }

void TGangJournal::SetPath(const QString &path) {
    if (path == path_)
        return;
    const bool background = sender_ != nullptr;
    sender_.reset();
    path_ = path;
    if (background)
        SendInBackground();
}

QString TGangJournal::SpoolPath() const { return path_.isEmpty() ? QString() : TRunSpool::PathFor(path_); }

int TGangJournal::Waiting() const {
    return int(waiting_.size()) + (path_.isEmpty() ? 0 : TRunSpool(SpoolPath()).Count());
}

void TGangJournal::SendInBackground() {
    if (!IsDatabase())
        return;
    if (!sender_)
        sender_ = std::make_unique<TDatabaseSender>(path_);
    sender_->Kick();
}

bool TGangJournal::SendNow(QString *error) { return SendNow(error, TDatabaseLimits{}); }

bool TGangJournal::SendNow(QString *error, const TDatabaseLimits &limits) {
    if (!IsDatabase())
        return true;
    TLineDatabase database(path_);
    database.SetLimits(limits);
    return SendSpool(path_, database, error);
}

QString TGangJournal::SendProblem() const { return sender_ ? sender_->Problem() : QString(); }

void TGangJournal::ReadHistory(const QDateTime &before) {
    if (!IsDatabase())
        return;
    spooled_.clear();
    for (const QByteArray &record : TRunSpool(SpoolPath()).Records()) {
        const TJournalEntry run = RunFromRow(QJsonDocument::fromJson(record).object());
        if (run.station == station_ && run.when.isValid() && run.when < before)
            spooled_ << run;
    }
    historyAsked_ = true;
    SendInBackground();
    sender_->AskHistory(station_, before);
}

bool TGangJournal::TakeHistory(QList<TJournalEntry> *runs) {
    QList<QJsonObject> rows;
    if (!historyAsked_ || !sender_ || !sender_->TakeHistory(&rows))
        return false;
    historyAsked_ = false;
    // A row may be in both: sent between the spool's reading and the database's.
    QSet<QString> ids;
    runs->clear();
    for (const QJsonObject &row : rows) {
        *runs << RunFromRow(row);
        ids.insert(runs->last().runId);
    }
    for (const TJournalEntry &run : spooled_)
        if (!ids.contains(run.runId))
            *runs << run;
    std::stable_sort(runs->begin(), runs->end(), [](const TJournalEntry &a, const TJournalEntry &b) { return a.when < b.when; });
    return true;
}

// ------------------------------------------------------------- appending

bool TGangJournal::Append(const TJournalEntry &entry, QString *error) {
    if (IsDatabase()) {
        TJournalEntry row = entry;
        row.station = station_;
        row.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        waiting_ << QJsonDocument(RunRow(row)).toJson(QJsonDocument::Compact);
    } else {
        waiting_ << JournalLine(entry);
    }
    return Flush(error);
}

namespace {

// A journal line as it waits in the spool: one JSON object a line, as the
// line itself may hold line breaks inside its quotes.
QByteArray SpoolRecord(const QByteArray &line) {
    return QJsonDocument(QJsonObject{{QStringLiteral("line"), QString::fromUtf8(line)}}).toJson(QJsonDocument::Compact);
}
QByteArray LineOfRecord(const QByteArray &record) {
    return QJsonDocument::fromJson(record).object().value(QLatin1String("line")).toString().toUtf8();
}

}  // namespace

// One write a line, so a crash leaves whole lines only; after the header when
// the file is empty.
bool TGangJournal::WriteLine(int fd, const QByteArray &line, QString *error) {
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
            if (l.startsWith(kColumns[0].name + QByteArray(",")))
                last = l + '\n';
        header = last != JournalHeader();
    }
    const QByteArray bytes = header ? JournalHeader() + line : line;
    // One write a line, so a crash leaves whole lines only.
    const ssize_t n = (write_ ? write_ : ::write)(fd, bytes.constData(), size_t(bytes.size()));
    if (n == bytes.size()) {
        headed_ = path_;
        return true;
    }
    *error = n < 0 ? SystemError(path_, "write to it")
                   : QStringLiteral("journal %1: cannot write to it: the disk is full").arg(ShowName(path_));
    // A torn line would glue the next one onto it: taken back, kept to write again.
    if (n > 0 && ::ftruncate(fd, st.st_size) != 0)
        *error += QStringLiteral("; a part of a line is left in it");
    return false;
}

bool TGangJournal::Flush(QString *error) {
    if (IsDatabase()) {
        TRunSpool spool(SpoolPath());
        while (!waiting_.isEmpty()) {
            if (!spool.Append(waiting_.first(), error))
                return false;
            waiting_.removeFirst();
        }
        if (sender_)
            sender_->Kick();
        return true;
    }
    TRunSpool spool(SpoolPath());
    if (waiting_.isEmpty() && spool.Count() == 0)
        return true;
    const int fd = OpenForAppending(path_, error);
    bool ok = fd >= 0;
    // The lines an earlier run had to leave in the spool go first, in their
    // order, each synced before the spool lets it go.
    if (ok)
        ok = spool.Send(
            [&](const QByteArray &record, QString *why, bool *refused) {
                const QByteArray line = LineOfRecord(record);
                if (line.isEmpty()) {
                    *why = QStringLiteral("spool %1: a record that is not a journal line").arg(spool.Path());
                    *refused = true;
                    return false;
                }
                if (!WriteLine(fd, line, why))
                    return false;
                if (::fsync(fd) != 0 && errno != EINVAL) {
                    *why = SystemError(path_, "sync it");
                    return false;
                }
                return true;
            },
            error);
    while (ok && !waiting_.isEmpty()) {
        ok = WriteLine(fd, waiting_.first(), error);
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

void TGangJournal::KeepWaitingOnDisk(QString *error) {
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

bool TGangJournal::KeepWaiting(QString *error) {
    if (IsDatabase() || waiting_.isEmpty())
        return true;
    QString said;
    KeepWaitingOnDisk(&said);
    if (waiting_.isEmpty())
        return true;
    *error = QStringLiteral("journal %1: %2 line(s) lost at close%3").arg(ShowName(path_)).arg(waiting_.size()).arg(said);
    return false;
}

void TGangJournal::TakeKept() {
    if (IsDatabase() || TRunSpool(SpoolPath()).Count() == 0)
        return;
    QString error;  // what cannot go in now stays in the spool for the next Flush
    Flush(&error);
}

QByteArray TGangJournal::Text() const {
    QByteArray text;
    if (IsDatabase())
        return text;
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

#include "RunRecord.h"

#include "ProductionLineDatabase.h"
#include "RunBeginning.h"
#include "RunJournal.h"
#include "RunSpool.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

TRunRecord::TRunRecord(QString path) : path_(std::move(path)), station_(QSysInfo::machineHostName()) {}
TRunRecord::~TRunRecord() = default;

bool TRunRecord::SendNow(QString *error) { return SendNow(error, TDatabaseLimits{}); }

bool TRunRecord::SendNow(QString *, const TDatabaseLimits &) { return true; }

namespace {
const char kNotFlashed[] = "not flashed: ";
}  // namespace

QString NotFlashedEnding(const QString &ending) { return QLatin1String(kNotFlashed) + ending; }

QString RecordedEnding(const QString &ending, int status, bool numberTaken, bool blockSent) {
    return numberTaken && !blockSent && status != 0 ? NotFlashedEnding(ending) : ending;
}

QString OwnEnding(const QString &recorded, bool *notFlashed) {
    *notFlashed = recorded.startsWith(QLatin1String(kNotFlashed));
    return *notFlashed ? recorded.mid(int(std::strlen(kNotFlashed))) : recorded;
}

bool TRunRecord::ReadPeriod(const QDateTime &from, const QDateTime &to, QList<TJournalEntry> *runs,
                            QString *error) const {
    runs->clear();
    return ReadPeriodEach(
        from, to, [&](qint64 total) { runs->reserve(qsizetype(total)); },
        [&](const TJournalEntry &run) { *runs << run; }, error);
}

QString NewRunId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString TRunRecord::BeginningsFolder() const {
    QString spool = SpoolPath();
    if (spool.endsWith(QLatin1String(".jsonl")))
        spool.chop(6);
    return spool + QStringLiteral(".begun");
}

int TRunRecord::RecordUnended(QString *error) {
    if (SpoolPath().isEmpty())
        return 0;
    auto unended = TakeUnendedRuns(BeginningsFolder());
    if (unended.empty())
        return 0;
    const QSet<QString> recorded = RecordedRunIds();
    int count = 0;
    for (const auto &beginning : unended) {
        const TJournalEntry run = beginning->Run();
        if (recorded.contains(run.runId)) {  // its row went in; only its beginning was left
            beginning->Close();
            continue;
        }
        // Let go of, not taken out, while its row is not safe: it is recorded
        // again next time, and goes in once by its run_id.
        if (Append(run, error) || !HoldsUnsaved()) {
            beginning->Close();
            ++count;
        }
    }
    return count;
}

// ------------------------------------------------------------ the database

namespace {

// Sends the spool's rows to the database, oldest first; a row the database
// refuses for good is kept beside the spool and the next one goes.
bool SendSpool(const QString &uri, TProductionLineDatabase &database, QString *error) {
    // A row whose sending was given up stays: the database takes it once all the same.
    TRunSpool spool(TRunSpool::PathForDatabase(uri));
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

// Sends in a thread of its own whenever kicked, until the record goes.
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
        TProductionLineDatabase database(uri_);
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

// A row a run in the production line's database, each spooled on this PC
// first and sent from there, by the caller (SendNow) or a thread of its own.
class TDatabaseRunRecord : public TRunRecord {
public:
    explicit TDatabaseRunRecord(QString uri) : TRunRecord(std::move(uri)) {}

    QString AbsolutePath() const override { return path_; }
    QString Shown() const override { return UriWithoutPassword(path_); }
    QString ProductionLineDatabase() const override { return path_; }
    bool SentInBackground() const override { return true; }
    // The database is reached when there is something to send, never at
    // start: the uploads need not wait for it.
    QString Problem() const override {
        QString error;
        return CheckDatabaseUri(path_, &error)
                   ? QString()
                   : QStringLiteral("journal %1: not a connection URI: %2").arg(UriWithoutPassword(path_), error);
    }
    void SetPath(const QString &uri) override {
        if (uri == path_)
            return;
        const bool background = sender_ != nullptr;
        sender_.reset();
        path_ = uri;
        if (background)
            SendInBackground();
    }

    // The row is spooled and the sending thread, if any, kicked: what is
    // spooled waits there, safe, and never in this object for long.
    bool Append(const TJournalEntry &entry, QString *error) override {
        TJournalEntry row = entry;
        row.station = Station();
        if (row.runId.isEmpty())
            row.runId = NewRunId();
        waiting_ << QJsonDocument(RunRow(row)).toJson(QJsonDocument::Compact);
        return Flush(error);
    }
    bool Flush(QString *error) override {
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
    int Waiting() const override { return int(waiting_.size()) + TRunSpool(SpoolPath()).Count(); }
    bool HoldsUnsaved() const override { return !waiting_.isEmpty(); }
    QString SpoolPath() const override { return TRunSpool::PathForDatabase(path_); }

    void SendInBackground() override {
        if (!sender_)
            sender_ = std::make_unique<TDatabaseSender>(path_);
        sender_->Kick();
    }
    using TRunRecord::SendNow;
    bool SendNow(QString *error, const TDatabaseLimits &limits) override {
        TProductionLineDatabase database(path_);
        database.SetLimits(limits);
        return SendSpool(path_, database, error);
    }
    QString SendProblem() const override { return sender_ ? sender_->Problem() : QString(); }

    void ReadHistory(const QDateTime &before) override {
        spooled_.clear();
        for (const QByteArray &record : TRunSpool(SpoolPath()).Records()) {
            const TJournalEntry run = RunFromRow(QJsonDocument::fromJson(record).object());
            if (run.station == Station() && run.when.isValid() && run.when < before)
                spooled_ << run;
        }
        historyAsked_ = true;
        SendInBackground();
        sender_->AskHistory(Station(), before);
    }
    bool TakeHistory(QList<TJournalEntry> *runs) override {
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
        std::stable_sort(runs->begin(), runs->end(),
                         [](const TJournalEntry &a, const TJournalEntry &b) { return a.when < b.when; });
        return true;
    }
    bool ReadPeriodEach(const QDateTime &from, const QDateTime &to, const TRunTotal &total, const TEachRun &each,
                        QString *error) const override {
        TProductionLineDatabase database(path_);
        return database.ReadPeriod(
            from, to, total, [&](const QStringList &values) { each(RunFromValues(values)); }, error);
    }

private:
    QList<QByteArray> waiting_;  // rows not spooled yet: the spool could not be written
    std::unique_ptr<TDatabaseSender> sender_;
    QList<TJournalEntry> spooled_;  // the station's spooled rows, at ReadHistory
    bool historyAsked_ = false;
};

}  // namespace

// ------------------------------------------------------------ which of them

std::unique_ptr<TRunRecord> OpenRunRecord(const QString &where) {
    if (IsDatabaseUri(where))
        return std::make_unique<TDatabaseRunRecord>(where);
    return std::make_unique<TRunJournal>(where);
}

bool CheckPlaceName(const QString &where, QString *why) {
    return !IsDatabaseUri(where) || CheckDatabaseUri(where, why);
}

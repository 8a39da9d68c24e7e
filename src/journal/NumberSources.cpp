#include "NumberSources.h"

#include "ProductionLineDatabase.h"
#include "RawNames.h"
#include "RunRecord.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The production line's numbers: a sequence of the database's for each
// range, which every station of the production line takes from.
class TDatabaseNumbers : public TNumberSource {
public:
    explicit TDatabaseNumbers(QString uri) : TNumberSource(std::move(uri)) {}
    QString AbsolutePath() const override { return Path(); }
    QString Shown() const override { return UriWithoutPassword(Path()); }
    QString Password() const override { return PasswordInUri(Path()); }
    // The database's sequences end at the largest bigint.
    quint64 Largest() const override { return kLargestDatabaseNumber; }
    TTakeResult Take(quint64 first, quint64 last, quint64 *number, QString *error,
                     const std::function<bool()> &stop) override {
        TDatabaseLimits limits;
        limits.stop = stop;
        return TakeDatabaseNumber(Path(), first, last, number, error, limits);
    }
};

std::unique_ptr<TNumberSource> Open(const QString &where) {
    if (IsDatabaseUri(where))
        return std::make_unique<TDatabaseNumbers>(where);
    return std::make_unique<TNumberFile>(where);
}

}  // namespace

std::unique_ptr<TNumberSource> OpenNumberSource(const QString &store, const QString &journal) {
    if (!store.isEmpty())
        return Open(store);
    // A production line takes its numbers where it records its runs.
    const QString database = OpenRunRecord(journal)->ProductionLineDatabase();
    if (!database.isEmpty())
        return std::make_unique<TDatabaseNumbers>(database);
    // The current folder by its bytes: a job folder's name need not be UTF-8.
    const QDir beside = journal.isEmpty() ? QDir(CurrentFolderName()) : QFileInfo(journal).dir();
    return std::make_unique<TNumberFile>(beside.filePath(QString::fromLatin1(kNumberStoreName)));
}

QString TNumberFile::AbsolutePath() const {
    return QDir::isAbsolutePath(Path()) ? Path() : QDir::cleanPath(CurrentFolderName() + QLatin1Char('/') + Path());
}

TTakeResult TNumberFile::Take(quint64 first, quint64 last, quint64 *number, QString *error,
                              const std::function<bool()> &stop) {
    return TakeNumber(NameBytes(Path()), ShowName(Path()), first, last, number, error, {stop, kCallSeconds});
}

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
    explicit TDatabaseNumbers(const QString &uri) : TNumberSource(NameBytes(uri).toStdString()) {}
    std::string AbsolutePath() const override { return Path(); }
    std::string Shown() const override { return NameBytes(UriWithoutPassword(Uri())).toStdString(); }
    std::string Password() const override { return NameBytes(PasswordInUri(Uri())).toStdString(); }
    // The database's sequences end at the largest bigint.
    uint64_t Largest() const override { return kLargestDatabaseNumber; }
    TTakeResult Take(uint64_t first, uint64_t last, uint64_t *number, std::string *error,
                     const std::function<bool()> &stop) override {
        TDatabaseLimits limits;
        limits.stop = stop;
        quint64 taken = 0;
        QString why;
        const TTakeResult result = TakeDatabaseNumber(Uri(), first, last, &taken, &why, limits);
        *number = taken;
        *error = why.toStdString();
        return result;
    }

private:
    QString Uri() const { return NameFromBytes(QByteArray::fromStdString(Path())); }
};

std::unique_ptr<TNumberSource> Open(const std::string &where) {
    const QString uri = NameFromBytes(QByteArray::fromStdString(where));
    if (IsDatabaseUri(uri))
        return std::make_unique<TDatabaseNumbers>(uri);
    return std::make_unique<TNumberFile>(where);
}

}  // namespace

std::unique_ptr<TNumberSource> OpenNumberSource(const std::string &store, const QString &journal) {
    if (!store.empty())
        return Open(store);
    // A production line takes its numbers where it records its runs.
    const QString database = OpenRunRecord(journal)->ProductionLineDatabase();
    if (!database.isEmpty())
        return std::make_unique<TDatabaseNumbers>(database);
    // The current folder by its bytes: a job folder's name need not be UTF-8.
    const QDir beside = journal.isEmpty() ? QDir(CurrentFolderName()) : QFileInfo(journal).dir();
    const QString file = beside.filePath(QString::fromLatin1(kNumberStoreName));
    return std::make_unique<TNumberFile>(NameBytes(file).toStdString());
}

std::string TNumberFile::AbsolutePath() const {
    const QString path = NameFromBytes(QByteArray::fromStdString(Path()));
    if (QDir::isAbsolutePath(path))
        return Path();
    return NameBytes(QDir::cleanPath(CurrentFolderName() + QLatin1Char('/') + path)).toStdString();
}

TTakeResult TNumberFile::Take(uint64_t first, uint64_t last, uint64_t *number, std::string *error,
                              const std::function<bool()> &stop) {
    const std::string shown = ShowName(NameFromBytes(QByteArray::fromStdString(Path()))).toStdString();
    return TakeNumber(Path(), shown, first, last, number, error, {stop, kCallSeconds});
}

// Where a run with --serial takes its board's number, decided here once:
// --serial-store when given (a number file, or a postgresql:// URI for the
// production line's database), else the production line's database the runs
// go to (--journal URI), else the number file beside the run journal, else in
// the current folder (the job's, beside the gang view's journal there).
#pragma once

#include "NumberSource.h"

#include <QString>

#include <memory>

std::unique_ptr<TNumberSource> OpenNumberSource(const QString &store, const QString &journal);

// The number file (NumberStore.h): the numbers handed out on one PC. Its name
// is the file system's bytes (RawNames.h), whatever they are; its lock is
// waited for as long as a call on the production line's database, and no
// longer than the run's stop allows.
class TNumberFile : public TNumberSource {
public:
    explicit TNumberFile(QString path) : TNumberSource(std::move(path)) {}
    QString AbsolutePath() const override;
    TTakeResult Take(quint64 first, quint64 last, quint64 *number, QString *error,
                     const std::function<bool()> &stop = {}) override;
};

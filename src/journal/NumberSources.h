// Where a run with --serial takes its board's number, decided here once:
// --serial-store when given (a number file, or a postgresql:// URI for the
// production line's database), else the production line's database the runs
// go to (--journal URI), else the number file beside the run journal, else in
// the current folder (the job's, beside the gang view's journal there).
#pragma once

#include "NumberSource.h"

#include <QString>

#include <memory>
#include <string>

// `store` is --serial-store's bytes (TSerialOptions), `journal` --journal as given.
std::unique_ptr<TNumberSource> OpenNumberSource(const std::string &store, const QString &journal);

// The number file (NumberStore.h): the numbers handed out on one PC. Its name
// is the file system's bytes (RawNames.h), whatever they are; its lock is
// waited for as long as a call on the production line's database, and no
// longer than the run's stop allows.
class TNumberFile : public TNumberSource {
public:
    explicit TNumberFile(std::string path) : TNumberSource(std::move(path)) {}
    std::string AbsolutePath() const override;
    TTakeResult Take(uint64_t first, uint64_t last, uint64_t *number, std::string *error,
                     const std::function<bool()> &stop = {}) override;
};

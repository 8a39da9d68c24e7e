// Where a board's number comes from: the number file on this PC (NumberStore.h),
// or the production line's database every station takes from. Both sources,
// and which of them a run takes from, live beside the database
// (NumberSources.h), decided once by OpenNumberSource; the run only takes, and
// names the source in what it says. Names are bytes: a file's as the file
// system keeps them, a database's URI as given.
#pragma once

#include "NumberStore.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

class TNumberSource {
public:
    virtual ~TNumberSource() = default;
    TNumberSource(const TNumberSource &) = delete;
    TNumberSource &operator=(const TNumberSource &) = delete;

    // The number file's path, or the database's URI as given (with its password).
    std::string Path() const { return path_; }
    // Path() as a run started in any folder reads it: a file's made absolute
    // against the current folder.
    virtual std::string AbsolutePath() const = 0;
    // As the gang view's rows are told it, and messages name it (a message
    // shows its bytes that are not UTF-8 as \xNN): never a password.
    virtual std::string Shown() const { return path_; }
    // The password Shown() left out, for a run to get out of sight of ps; or empty.
    virtual std::string Password() const { return {}; }
    // The largest number it can hand out at all: a range is cut to it.
    virtual uint64_t Largest() const { return std::numeric_limits<uint64_t>::max(); }
    // Takes the next number of first..last, as TakeNumber does. `stop`, asked
    // every few milliseconds while the source is waited on (the database, or
    // the number file's lock another process holds), gives the wait up when it
    // says true: then no number is taken. Either wait is bounded by itself too.
    virtual TTakeResult Take(uint64_t first, uint64_t last, uint64_t *number, std::string *error,
                             const std::function<bool()> &stop = {}) = 0;

protected:
    explicit TNumberSource(std::string path) : path_(std::move(path)) {}

private:
    std::string path_;
};

// Where a board's number comes from: the number file on this PC (NumberStore.h),
// or the production line's database every station takes from. Both sources,
// and which of them a run takes from, live beside the database
// (NumberSources.h), decided once by OpenNumberSource; the run only takes, and
// names the source in what it says.
#pragma once

#include "NumberStore.h"

#include <QString>

#include <functional>
#include <limits>

class TNumberSource {
public:
    virtual ~TNumberSource() = default;
    TNumberSource(const TNumberSource &) = delete;
    TNumberSource &operator=(const TNumberSource &) = delete;

    // The number file's path (bytes that are not UTF-8 kept as RawNames.h keeps
    // them), or the database's URI as given (with its password).
    QString Path() const { return path_; }
    // Path() as a run started in any folder reads it: a file's made absolute
    // against the current folder.
    virtual QString AbsolutePath() const = 0;
    // As the gang view's rows are told it, and messages name it (through
    // ShowName): never a password.
    virtual QString Shown() const { return path_; }
    // The password Shown() left out, for a run to get out of sight of ps; or empty.
    virtual QString Password() const { return {}; }
    // The largest number it can hand out at all: a range is cut to it.
    virtual quint64 Largest() const { return std::numeric_limits<quint64>::max(); }
    // Takes the next number of first..last, as TakeNumber does. `stop`, asked
    // every few milliseconds while the source is waited on (the database, or
    // the number file's lock another process holds), gives the wait up when it
    // says true: then no number is taken. Either wait is bounded by itself too.
    virtual TTakeResult Take(quint64 first, quint64 last, quint64 *number, QString *error,
                             const std::function<bool()> &stop = {}) = 0;

protected:
    explicit TNumberSource(QString path) : path_(std::move(path)) {}

private:
    QString path_;
};

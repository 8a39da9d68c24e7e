// Where a board's number comes from: the number file on this PC, or the
// production line's database every station takes from. Which of them a run
// takes from is decided once, by OpenNumberSource (NumberSources.h, beside the
// database); the run only takes, and names the source in what it says.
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

    // The number file's path, or the database's URI as given (with its password).
    QString Path() const { return path_; }
    // Path() as a run started in any folder reads it: a file's made absolute
    // against the current folder.
    virtual QString AbsolutePath() const = 0;
    // As messages name it and the gang view's rows are told it: never a password.
    virtual QString Shown() const { return path_; }
    // The password Shown() left out, for a run to get out of sight of ps; or empty.
    virtual QString Password() const { return {}; }
    // The largest number it can hand out at all: a range is cut to it.
    virtual quint64 Largest() const { return std::numeric_limits<quint64>::max(); }
    // Takes the next number of first..last, as TakeNumber does. `stop`, asked
    // every few milliseconds while the database is waited on, gives the wait
    // up when it says true: then no number is taken.
    virtual TTakeResult Take(quint64 first, quint64 last, quint64 *number, QString *error,
                             const std::function<bool()> &stop = {}) = 0;

protected:
    explicit TNumberSource(QString path) : path_(std::move(path)) {}

private:
    QString path_;
};

// The number file (NumberStore.h): the numbers handed out on one PC.
class TNumberFile : public TNumberSource {
public:
    explicit TNumberFile(QString path) : TNumberSource(std::move(path)) {}
    QString AbsolutePath() const override;
    // The file's lock is held only as long as one number takes: nothing to stop.
    TTakeResult Take(quint64 first, quint64 last, quint64 *number, QString *error,
                     const std::function<bool()> &stop = {}) override;
};

// A run is on record from before its port opens. Its beginning (board,
// attempt, number, image) is a small file of its own in the record's state
// folder, synced before the port opens, and held (locked) by whoever answers
// for the run's row: the run while it runs, then the view or run that writes
// the row. The run adds its ending when it ends; the file goes once the row
// is where rows go. A beginning nobody holds is a run whose PC or program
// died before its row was written: the next start on that journal records
// it, with the ending it wrote or, if none, as never ended.
#pragma once

#include "RunRecord.h"

#include <QString>

#include <memory>
#include <vector>

class TRunBeginning {
public:
    TRunBeginning() = default;
    // Lets go of the beginning and leaves its file: the row is not written yet.
    ~TRunBeginning();
    TRunBeginning(const TRunBeginning &) = delete;
    TRunBeginning &operator=(const TRunBeginning &) = delete;

    // Writes `run` (its runId names the file) into `folder`, synced, and holds it.
    bool Begin(const QString &folder, const TJournalEntry &run, QString *error);
    enum TTake { Taken, Missing, HeldElsewhere };
    // Holds the beginning of `runId` in `folder` once its run has let go of it.
    TTake Take(const QString &folder, const QString &runId);
    // Adds the run's ending to its beginning, synced.
    bool End(const TJournalEntry &run, QString *error);
    // The run's row is recorded: the beginning goes.
    void Close();
    bool Held() const { return fd_ >= 0; }
    // What the file says of the run: its ending when it wrote one, else its
    // beginning with the ending of a run that never ended.
    TJournalEntry Run() const;

private:
    QString path_;
    int fd_ = -1;
};

// The runs begun in `folder` that nobody holds any more, each held now.
std::vector<std::unique_ptr<TRunBeginning>> TakeUnendedRuns(const QString &folder);

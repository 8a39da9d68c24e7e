// What a row of the gang view shows of its run: the state's words, the
// colours, the gauge, the cells' texts and tooltips, worked out from plain
// data so that the window only puts them in its cells.
#pragma once

#include "Approvals.h"
#include "GangRun.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QString>

// What the job lets the rows do, as the view sees it now.
struct TRowJob {
    qint64 quietMs = 10000;     // a running row this long without a word from its run says so
    bool imageChanged = false;  // a new image waits for the worker's word
    bool folderWrong = false;   // the folder's simple.dat or image is not right
    bool approved = true;       // the production line lets the image run (always, with a CSV journal)
};

// The start of a SHA-256 as the view shows it, in the Image column and the
// line above the rows alike, so the worker can tell one from the other.
QString Sha256Start(const QString &sha256);

// A row's run as its cells read it: what TGangRun gives, the row's flags and the job's.
struct TRowFacts {
    TGangRun::TState state = TGangRun::Idle;
    TRowEnding ending;  // status, text and detail as the run ended
    int percent = 0, block = 0, blocks = 0;
    double seconds = 0;
    qint64 quietMs = 0;        // since the running run last said anything
    qint64 silentMsAtEnd = 0;  // how long it had said nothing of the upload when it ended
    QString serial, lastLogLine, imageSha256, sentSha256;
    bool present = true;   // the board is still on the port
    bool waiting = false;  // attached when the view opened, with --auto: waits for Start all
    TRowJob job;

    bool Running() const { return state == TGangRun::Running; }
};
TRowFacts RowFactsOf(const TGangRun &run, bool present, bool waiting, const TRowJob &job);

// Whether a row's board starts by itself once the line's database answers
// again (with "Start when a device appears" on): it is still on its port and
// its run of this view got no number from the store that was away, so it
// never ran. Numbers used up stay used up.
bool StartsWithTheDatabaseBack(const TRowFacts &row, bool restored);
// Whether the approval's answer came from the database itself, not from the
// station's memory while it was away.
bool DatabaseAnswered(const TApprovalCheck &check);

// A row's look by its state. Passed and failed are the only green and red;
// cancelled and removed are neither, and a removed row keeps its outcome's tone, muted.
enum class TRowTone { Plain, Running, Passed, Failed, Cancelled, Silent, Removed, RemovedPassed, RemovedFailed, RemovedCancelled };
struct TLook {
    QColor background, text;
    bool striped = false;  // a board that has gone: stripes of its outcome's colour, not a solid row
};
// Plain is the window's own colours, `plain`.
TLook LookOf(TRowTone tone, const TLook &plain = {});
// What the row's cells are filled with: the colour, or its stripes.
QBrush RowBrush(const TLook &look);

// Read from two metres at 1080p: the state, the counts and every warning
// band in capitals at least this tall.
constexpr int kCapitalPixels = 24;
// The smallest pixel size of `font` (bold) whose capitals are that tall.
int TwoMetrePixels(QFont font);

// Everything a row's cells show.
struct TRowShown {
    QString state, stateToolTip;
    TRowTone tone = TRowTone::Plain;
    int gauge = 0;
    QString gaugeFormat;
    QString time;
    QString last, lastToolTip;
    QString image, imageToolTip;
    bool removed = false;  // the board has gone and its run is over: the row may be cleared
    bool canStart = false;
};
TRowShown RowShown(const TRowFacts &row);

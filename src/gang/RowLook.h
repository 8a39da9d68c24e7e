// What a row of the gang view shows of its run: the state's words, the
// colours, the gauge, the cells' texts and tooltips, worked out from plain
// data so that the window only puts them in its cells.
#pragma once

#include "GangRun.h"

#include <QColor>
#include <QString>

// What the job lets the rows do, as the view sees it now.
struct TRowJob {
    qint64 quietMs = 10000;     // a running row this long without a word from its run says so
    bool imageChanged = false;  // a new image waits for the worker's word
    bool folderWrong = false;   // the folder's simple.dat or image is not right
    bool approved = true;       // the production line lets the image run (always, with a CSV journal)
};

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

// A row's look by its state. Passed and failed are the only green and red;
// cancelled and removed are neither, and a removed row keeps its outcome's tone, muted.
enum class TRowTone { Plain, Running, Passed, Failed, Cancelled, Silent, Removed, RemovedPassed, RemovedFailed, RemovedCancelled };
struct TLook {
    QColor background, text;
};
// Plain is the window's own colours, `plain`.
TLook LookOf(TRowTone tone, const TLook &plain = {});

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

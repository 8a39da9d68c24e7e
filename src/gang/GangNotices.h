// The notices above the gang view's rows: of the job's image, of the journal
// and of the boards that wait, as text and style the view puts in its labels.
#pragma once

#include "Approvals.h"
#include "GangFolder.h"
#include "RowLook.h"

#include <QString>

#include <optional>

// Warnings that data is at risk or that no run starts: a band across the
// view, at the states' size (the view sets it, BandStyle).
inline constexpr char kRedBand[] = "background: #b01e1e; color: white; font-weight: bold; padding: 6px";
inline constexpr char kAmberBand[] = "background: #f0c040; color: black; font-weight: bold; padding: 6px";
// A word of caution in the notice's own line.
inline constexpr char kAmberText[] = "color: #8a5a00; font-weight: bold";

struct TNotice {
    QString text;   // the job notice's is HTML
    QString style;  // the label's style sheet; empty: the window's own
    std::optional<QString> toolTip;  // none: the label keeps the one it has
    bool band = false;               // a warning: shown at the states' size
};
// A band's style with its text at `pixels`.
QString BandStyle(const char *band, int pixels);

// What the production line's database last said of the image.
struct TApprovalSeen {
    bool asked = false;     // the journal is the line's database: only an approved image runs
    bool approved = true;   // it lets the folder's image run now
    QString sha256;         // the image the last answer was about
    TApprovalCheck check;
};
// The image, its size and SHA-256 and the runs' time limit; or why no run starts.
TNotice JobNotice(const TJobFolder &job, int timeoutSeconds, const TApprovalSeen &approval, const QString &journalUri);
// The band's words when the image was replaced under its name: the new one first.
QString ImageChangedNotice(const TJobFolder &accepted, const TJobFolder &now);
// Shown while `waiting` > 0 boards attached at the opening wait for Start all (in kAmberText).
QString WaitingNotice(int waiting);

// The journal as the view last saw it.
struct TJournalSeen {
    QString problem;         // the last failure to record, empty while every run was recorded
    bool background = false; // rows go to the production line's database from the spool
    int waiting = 0;         // runs not recorded (or not sent) yet
    QString path;            // the journal file's
    QString shown, station;  // the database as shown, and the station the rows give
    QString sendProblem;     // why the spool's rows did not reach the database last time
    QString spoolPath;
};
TNotice JournalNotice(const TJournalSeen &journal);

// The boards on the bench, the rows whose board is still on its port.
struct TBench {
    int boards = 0;
    int finished = 0;  // their run ended passed, failed or cancelled
    int passed = 0, failed = 0;
};
TBench BenchOf(const QList<TRowFacts> &rows);
// The line above the rows once every board on the bench has finished; empty before.
QString BenchDoneNotice(const TBench &bench);
// The window's title: the station first, and once every board has finished, that.
QString ViewTitle(const QString &station, const TBench &bench);

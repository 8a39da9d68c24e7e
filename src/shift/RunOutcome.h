// A finished run as the worker and the supervisor read it: which of the
// endings table's rows it ended with, whether that is a pass, a failure, a
// cancel or no start at all, and a failure in the worker's words. The gang
// view's rows and counts and the shift report read them from here alike.
#pragma once

#include "Endings.h"
#include "RunTypes.h"

#include <QJsonObject>
#include <QString>

// A run's ending as the view judges it: its status and text as the run (or
// the journal) gave them, which of the table's endings that is
// (EndingOfRecord), and the wrong reply its end event named, as data and as
// the detail's line.
struct TRowEnding {
    int status = 0;
    QString text;
    TWrongReply reply;
    QString detail;
    TEnding ending = TEnding::None;
};
TRowEnding RowEndingOf(int status, const QString &text, const TWrongReply &reply = {}, const QString &detail = {});
// As a run's `end` event gives it.
TRowEnding RowEndingOfEvent(const QJsonObject &end);

// Passed only when the run reported success; a cancel (a signal's status) or
// a run that got no number is neither passed nor failed.
enum class TRunOutcome { Passed, Failed, Cancelled, NotStarted };
TRunOutcome OutcomeOf(const TRowEnding &ending);

// A failed run's ending in the words a worker at the bench understands
// ("checksum mismatch", "line dropped", "wrong reply from the loader (STOK
// after DACO)"), from the ending the run reported and the reply it names. A
// run ended by its time limit after `silentSeconds` without a word (0: it
// kept talking) had no answer for that long.
QString WorkerReason(const TRowEnding &ending, int silentSeconds = 0);
// A failed run as its row in the gang view says it: "failed: checksum mismatch".
QString FailedRunWords(const TRowEnding &ending, int silentSeconds = 0);

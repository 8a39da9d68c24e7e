// The folder every row's run uploads from, looked at before any run: the
// worker sees which image goes out, and a folder that is not right stops the
// runs before the first board rather than failing each of them.
#pragma once

#include "Endings.h"

#include <QString>

struct TJobFolder {
    QString problem;    // empty when the folder is right, else why not (one line)
    TEnding ending = TEnding::None;  // how a run in the folder would end on it; None when it is right
    QString imageName;  // as the first line of simple.dat gives it
    qint64 size = 0;
    QString sha256;     // hex, of the bytes read
};

// Reads `folder`/simple.dat and the whole image it names, by the run's own
// reader (ReadJobImage): the same name, the same refusals, the same reasons.
// Never waits on a FIFO or a device put in place of either file.
TJobFolder CheckJobFolder(const QString &folder);

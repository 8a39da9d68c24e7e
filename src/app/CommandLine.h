// The upload program's command line: what it asks for, or why it is refused.
// Parsed before any window or display is needed, so a refusal and --help work
// over SSH as well as at a desk.
#pragma once

#include "BoardNumber.h"
#include "RunTypes.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>


struct TUploadOptions {
    bool help = false;
    bool batch = false;
    bool events = false;     // with batch: the event stream on standard output
    bool listPorts = false;
    int select = 0;          // index in the port list: COM1 is 0
    int timeoutSeconds = 0;  // 0: no limit
    int pollMs = kDefaultPollMs;
    QString folder;          // where simple.dat is; empty: the current folder
    QList<QPair<QString, QString>> ports;  // COMn, device path
    // The gang view: several devices in one window, a run each.
    bool gang = false;
    bool autoStart = false;  // --auto: start a run when a device appears
    QStringList portGlobs;   // --ports: which devices are rows; empty: every USB serial device
    QString journal;         // --journal: where finished runs are recorded; empty: in the folder
                             // (the gang view) or nowhere (--batch); or a postgresql:// URI
    QString station;         // --station: the name a database journal's rows give; empty: the host name
    TSerialOptions serial;   // --serial: a number of its own written into each board's image
    QString expectSha256;    // --expect-sha256: the image's SHA-256 a run must find (lower-case hex), or empty
    // --gang-row RUN_ID:ATTEMPT:BOARD, the gang view's to its row's run: the
    // run's name, the board's attempt and the board, for the run's beginning
    // on the view's --journal; the view writes its row, unless it has gone.
    QString rowRunId, rowBoard;
    int rowAttempt = 0;  // 0: not a gang view's run
    // A supervisor's commands on the line's database (--journal URI).
    QString approve;         // --approve: the folder whose image the line may flash
    QString revoke;          // --revoke: the SHA-256 whose approval is withdrawn
    QString note;            // --note: recorded with either
    // --report SOURCE [--from TIME] [--to TIME] [--station NAME] -o FILE: the shift report.
    QString report, from, to, output;
};

// Parses `args` (the program's name first). False with a one-line reason
// when the command line is refused.
bool ParseCommandLine(const QStringList &args, TUploadOptions *options, QString *error);

// The port an unattended run opens: --select's COMn and the device --port
// maps it to (made absolute by then), else the port's own.
TPortChoice PortChoiceOf(const TUploadOptions &options);

// What --help prints, for the program installed as `program`.
QString HelpText(const QString &program = QStringLiteral("upload"));

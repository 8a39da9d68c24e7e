/*
 * Turns the program's arguments into a TUploadOptions, or into one line saying why they are
 * refused, and builds the --help text from the same table of options. ParseCommandLine goes
 * through ParseAll, which lets Qt split the arguments and then runs a chain of functions, one for
 * each group of options; they fill the same TUploadOptions, and the first to return false ends the
 * chain. The chain's order is part of the logic, since later steps read fields that earlier ones
 * have filled, such as batch, journal, report and serial. PortChoiceOf works on the finished
 * options and gives the engine its port and device.
 */
#include "CommandLine.h"

#include "Endings.h"
#include "NumberSources.h"
#include "ProductionLineDatabase.h"
#include "RawNames.h"
#include "Comm32.h"
#include "RunRecord.h"
#include "UploadEngine.h"
#include "WholeNumber.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>


namespace {


// HelpText puts this between its own usage line and Qt's list of options; it is not set on the
// parser, so Qt does not print it a second time. It is decoded as Latin-1 there, so a character
// typed here in UTF-8 beyond ASCII would come out garbled.
const char kDescription[] =
    "Uploads the firmware image named on the first line of simple.dat (exactly 983040 bytes)\n"
    "to a device's boot loader over a serial line at 115200 bit/s, 8N1. simple.dat is read\n"
    "from FOLDER when one is given, else from the current folder.\n"
    "\n"
    "The window lists COM1..COM6, then the other serial devices present (read again each time\n"
    "the list drops down). On Linux, COMn designates /dev/ttyS(n-1) unless --port maps it to\n"
    "another device: a USB adapter (/dev/ttyUSB0, /dev/ttyACM0) or a pseudo-terminal such as\n"
    "the one the simulated loader prints. Opening a serial device needs membership of the\n"
    "group that owns it, on Debian dialout (sudo usermod -aG dialout $USER, then log in again).\n";

// Bounds both --port and --select, and their refusals quote it. The help texts spell out COM1 to
// COM6 by hand and have to be changed with it.
constexpr int kListSize = 6;  // COM1..COM6
// One week, 604800 s. RunBatch multiplies the seconds by 1000 as an int for its QTimer: 604800000
// still fits below 2147483647, while a limit above 2147483 s would overflow there.
constexpr int kMaxTimeoutSeconds = 7 * 24 * 3600;
// Options that may be given more than once, each time adding to the last.
const QStringList kRepeatable = {QStringLiteral("port"), QStringLiteral("ports")};

// The options are members so that the functions below ask for them as objects, not by spelled-out
// names; a mistyped option then fails to compile. ParseAll and HelpText each build one, so what is
// parsed and what is listed come from the same table.
struct Parser {
    QCommandLineParser parser;
    // An ordinary option, not Qt's built-in help: parsing only notes that it was given, and
    // ParseRunKind carries that into o->help.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption batch{QStringLiteral("batch"),
                             QStringLiteral("Run one upload without a window: press Start once, log to standard "
                                            "output, message boxes to standard error, exit with the status "
                                            "below. Needs no display.")};
    QCommandLineOption events{QStringLiteral("events"),
                              QStringLiteral("With --batch: write the run as a stream of JSON objects on "
                                             "standard output, one a line, instead of the plain log "
                                             "(docs/events.md).")};
    QCommandLineOption select{QStringLiteral("select"),
                              QStringLiteral("The port of the list to use (COM1..COM6; default COM1)."),
                              QStringLiteral("COMn")};
    // Each use adds a value, which works because the name also stands in kRepeatable;
    // CheckGivenOnce refuses a second value for an option missing from there.
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Maps a port of the list (COM1..COM6) to a device, e.g. "
                                           "COM1=/dev/ttyUSB0 or COM2=/dev/pts/3. Repeatable, once per port."),
                            QStringLiteral("COMn=PATH")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("With --batch: cancel a run not over after SECONDS (exit 10). "
                                              "Default: no limit. With --gang: given to every run; default 600."),
                               QStringLiteral("SECONDS")};
    QCommandLineOption pollMs{QStringLiteral("poll-ms"),
                              QStringLiteral("How often the waits look for the device's answer, 1 to 100 ms. "
                                             "Default 100: the loader's usual cadence, with the flash-write "
                                             "wait looking every 2.5 s; below 100 every wait, that one too, "
                                             "looks at once, then sleeps until bytes come, a cancel or the "
                                             "line's drop, at most 100 ms. Faster on loaders that answer at "
                                             "once; the bytes sent do not change."),
                              QStringLiteral("N")};
    QCommandLineOption listPorts{QStringLiteral("list-ports"),
                                 QStringLiteral("List this machine's serial devices and exit.")};
    QCommandLineOption gang{QStringLiteral("gang"),
                            QStringLiteral("Open the window for several devices: a row and a run each, "
                                           "every run an upload --batch of its own on FOLDER.")};
    QCommandLineOption autoStart{QStringLiteral("auto"),
                                 QStringLiteral("With --gang: start a run as soon as a device appears "
                                                "(the window's switch, on at start).")};
    QCommandLineOption portGlobs{QStringLiteral("ports"),
                                 QStringLiteral("With --gang: the devices to show, e.g. '/dev/ttyUSB*' or "
                                                "'/dev/serial/by-id/usb-FTDI*' (wildcards in the last part "
                                                "only; serial devices only). Repeatable. Default: every USB "
                                                "serial device."),
                                 QStringLiteral("GLOB")};
    // --approve and --revoke need it as well, as the way to the line's database, so ParseRecords
    // accepts it with them too.
    QCommandLineOption journal{QStringLiteral("journal"),
                               QStringLiteral("With --gang or --batch: where every finished run is recorded: a "
                                              "CSV file it is added to, a regular file (default with --gang: "
                                              "FOLDER/simple-upload-journal.csv; with --batch: none), or the "
                                              "line's database as a connection URI, "
                                              "postgresql://USER@HOST:PORT/DB, one row a run (passwords belong "
                                              "in ~/.pgpass)."),
                               QStringLiteral("FILE|URI")};
    // Also accepted with --report when the report's source is the database; ParseRecords decides
    // that.
    QCommandLineOption station{QStringLiteral("station"),
                               QStringLiteral("With a database journal: the name this PC's rows give (default: "
                                              "the host name)."),
                               QStringLiteral("NAME")};
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("With --batch or --gang: write each board's own number into the "
                                             "run's copy of the image at OFFSET (decimal or 0x hex), as "
                                             "u32le, u32be, u64le, mac (6 bytes, big-endian) or "
                                             "ascii:TEMPLATE with one unsigned field of fixed width, e.g. "
                                             "ascii:SN%08u (no terminator). The field's bytes in the image must "
                                             "all be 0xFF. The file itself is never changed."),
                              QStringLiteral("OFFSET:FORMAT")};
    QCommandLineOption serialFirst{QStringLiteral("serial-first"),
                                   QStringLiteral("With --serial: the first number to hand out (default 1)."),
                                   QStringLiteral("N")};
    QCommandLineOption serialLast{QStringLiteral("serial-last"),
                                  QStringLiteral("With --serial: the last number to hand out (default: the "
                                                 "largest the field holds); past it runs end with exit 11."),
                                  QStringLiteral("N")};
    QCommandLineOption serialStore{QStringLiteral("serial-store"),
                                   QStringLiteral("With --serial: where the numbers handed out are kept: a file "
                                                  "that keeps the last one, or a database URI (default: the "
                                                  "journal's database, else simple-upload-last-serial.txt beside "
                                                  "the journal, or in FOLDER)."),
                                   QStringLiteral("FILE|URI")};
    QCommandLineOption approve{QStringLiteral("approve"),
                               QStringLiteral("With a database journal: record the image FOLDER/simple.dat names "
                                              "as approved for the line (its SHA-256, the database user, the time, "
                                              "--note). Stations with that journal run only an approved image."),
                               QStringLiteral("FOLDER")};
    QCommandLineOption revoke{QStringLiteral("revoke"),
                              QStringLiteral("With a database journal: withdraw the approval of the image with "
                                             "this SHA-256."),
                              QStringLiteral("SHA256")};
    QCommandLineOption note{QStringLiteral("note"),
                            QStringLiteral("With --approve or --revoke: a note recorded with it, e.g. a release."),
                            QStringLiteral("TEXT")};

    QCommandLineOption expectSha256{QStringLiteral("expect-sha256"),
                                    QStringLiteral("With --batch: the SHA-256 (64 hex digits) the image must have; "
                                                   "any other image ends the run before the port opens (exit 13). "
                                                   "The gang view tells every run its image's."),
                                    QStringLiteral("HEX")};

    // Between the gang view and its runs only: not in --help.
    QCommandLineOption gangRow{QStringLiteral("gang-row"), QStringLiteral("The gang view's row a run is of."),
                               QStringLiteral("RUN_ID:ATTEMPT:BOARD")};

    QCommandLineOption report{QStringLiteral("report"),
                               QStringLiteral("Write the shift report of SOURCE, a CSV journal or the line's "
                                              "database (postgresql://...), to the file -o names: boards, "
                                              "yield, failures, board numbers and images, per station and in "
                                              "all. Needs no display. Exit 1 when SOURCE cannot be read or the "
                                              "file written."),
                               QStringLiteral("SOURCE")};
    QCommandLineOption from{QStringLiteral("from"),
                            QStringLiteral("With --report: the runs that ended at TIME or later (ISO 8601 date or "
                                           "date and time, local time)."),
                            QStringLiteral("TIME")};
    QCommandLineOption to{QStringLiteral("to"),
                          QStringLiteral("With --report: the runs that ended before TIME (a date alone: up to the "
                                         "end of that day)."),
                          QStringLiteral("TIME")};
    // The long name has to stay last: ParseReport quotes names().last() in its refusals, and would
    // otherwise speak of "--o".
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("With --report: the report's file, FILE.pdf (A4, to print) or FILE.csv "
                                             "(the same tables, for a spreadsheet)."),
                              QStringLiteral("FILE")};

    // The order in which options are added here is the order in which --help lists them.
    Parser() {
        // Makes -batch mean --batch. Qt's default would read it as the single letters b, a, t, c
        // and h.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, batch, events, select, port, timeout, pollMs, listPorts});
        parser.addOptions({gang, autoStart, portGlobs, journal, station});
        parser.addOptions({serial, serialFirst, serialLast, serialStore, expectSha256});
        // Has to come before addOption: the parser keeps a copy of the option, so a flag set
        // afterwards would not reach it and --gang-row would show in --help.
        gangRow.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(gangRow);
        parser.addOptions({approve, revoke, note});
        parser.addOptions({report, from, to, output});
        // This only describes the argument for --help. Qt does not limit how many are given;
        // ParseFolder does.
        parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                     QStringLiteral("The folder holding simple.dat, or that simple.dat itself."));
    }
};

// Reads a whole number from lo to hi. On a refusal *value stays as it was, so a default already in
// the options is not disturbed.
bool ParseInt(const QString &text, int lo, int hi, int *value) {
    int64_t v = 0;
    // The number is read into 64 bits and narrowed only after it passed the bounds, which are ints
    // themselves, so the cast below loses nothing.
    if (!ReadNumberIn(text.toStdString(), lo, hi, &v))
        return false;
    *value = int(v);
    return true;
}

// "COMn" with n from 1 to `last`; 0 otherwise.
int ComNumber(const QString &name, int last) {
    // Upper-cased first, so com3 is taken as COM3. With a last of 6, "com3" gives 3, while "COM7",
    // "COM" and "tty3" give 0, which cannot be mistaken for a port because the list starts at 1.
    const QString n = name.toUpper();
    int number = 0;
    if (!n.startsWith(QLatin1String("COM")) || !ParseInt(n.mid(3), 1, last, &number))
        return 0;
    return number;
}

// Needs o->batch from ParseRunKind and o->ports from ParsePortMaps, so it runs after both. It also
// stores the journal for every kind of run, which ParseRecords and ParseApproval then read instead
// of asking the parser again.
bool ParseGang(const Parser &p, TUploadOptions *o, QString *error) {
    o->gang = p.parser.isSet(p.gang);
    o->autoStart = p.parser.isSet(p.autoStart);
    o->portGlobs = p.parser.values(p.portGlobs);
    o->journal = p.parser.value(p.journal);
    if (o->gang && o->batch) {
        *error = QStringLiteral("--gang opens a window; --batch runs without one: not both");
        return false;
    }
    // Outside the gang view there is nothing more to check, but --auto and --ports would have no
    // effect there, so they are refused rather than ignored.
    if (!o->gang) {
        for (const QCommandLineOption *only : {&p.autoStart, &p.portGlobs})
            if (p.parser.isSet(*only)) {
                *error = QStringLiteral("--%1 goes with --gang").arg(only->names().first());
                return false;
            }
        return true;
    }
    // --port ties a name of the single window's list to a device, while the gang view finds its
    // devices by pattern.
    if (!o->ports.isEmpty()) {
        *error = QStringLiteral("--port goes with one device; with --gang, --ports chooses the devices");
        return false;
    }
    for (const QString &glob : o->portGlobs) {
        // An empty pattern or one ending in a slash has no last part to match device names
        // against.
        if (glob.isEmpty() || glob.endsWith(QLatin1Char('/'))) {
            *error = QStringLiteral("--ports '%1': expected a device path or a pattern such as /dev/ttyUSB*").arg(glob);
            return false;
        }
        // The folders are looked in, not searched: a wildcard there would match nothing, silently.
        const QString folders = glob.left(std::max<qsizetype>(0, glob.lastIndexOf(QLatin1Char('/'))));
        if (folders.contains(QLatin1Char('*')) || folders.contains(QLatin1Char('?')) || folders.contains(QLatin1Char('['))) {
            *error = QStringLiteral("--ports '%1': wildcards go in the last part of the path only").arg(glob);
            return false;
        }
    }
    return true;
}

// A supervisor's command: the production line's database and nothing of a run's.
bool ParseApproval(const Parser &p, TUploadOptions *o, QString *error) {
    // Runs after ParseRecords, which has by then checked the form of the journal's name and filled
    // o->serial; both are used below.
    o->approve = p.parser.value(p.approve);
    // Lower case before the check, since the pattern below knows only a to f in lower case. A
    // digest pasted in capitals is therefore accepted.
    o->revoke = p.parser.value(p.revoke).toLower();
    o->note = p.parser.value(p.note);
    // Either option makes this a supervisor's command. The chain below sets `why` for the first
    // thing wrong; its second branch leaves at once when neither option was given, so the later
    // branches can take approving for granted.
    const bool approving = p.parser.isSet(p.approve) || p.parser.isSet(p.revoke);
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    QString why;
    if (!approving && p.parser.isSet(p.note))
        why = QStringLiteral("--note goes with --approve or --revoke");
    else if (!approving)
        return true;
    else if (p.parser.isSet(p.approve) && p.parser.isSet(p.revoke))
        why = QStringLiteral("--approve and --revoke: one at a time");
    else if (p.parser.isSet(p.approve) && o->approve.isEmpty())
        why = QStringLiteral("--approve: no folder given");
    else if (p.parser.isSet(p.revoke) && !sha256.match(o->revoke).hasMatch())
        why = QStringLiteral("--revoke %1: expected a SHA-256, 64 hexadecimal digits").arg(ShowName(o->revoke));
    else if (OpenRunRecord(o->journal)->ProductionLineDatabase().isEmpty())
        why = QStringLiteral("--%1 needs the line's database: --journal postgresql://...")
                  .arg(p.parser.isSet(p.approve) ? QStringLiteral("approve") : QStringLiteral("revoke"));
    else if (o->batch || o->gang || o->serial.on || !p.parser.positionalArguments().isEmpty())
        why = QStringLiteral("--approve and --revoke run no upload: no --batch, --gang, --serial or FOLDER "
                             "with them");
    // An empty reason means that no branch of the chain objected, so the approval or revocation is
    // well formed.
    if (why.isEmpty())
        return true;
    *error = why;
    return false;
}

// A journal and board numbers: for the runs a script or the gang view makes.
bool ParseRecords(const Parser &p, TUploadOptions *o, QString *error) {
    // --approve and --revoke count here because they need --journal. That lets --serial through
    // with them as well; ParseApproval turns it down afterwards, with a message that fits.
    const bool unattended = o->batch || o->gang || p.parser.isSet(p.approve) || p.parser.isSet(p.revoke);
    for (const QCommandLineOption *only : {&p.journal, &p.serial})
        if (p.parser.isSet(*only) && !unattended) {
            *error = QStringLiteral("--%1 goes with --batch or --gang").arg(only->names().first());
            return false;
        }
    // An empty o->journal means no journal everywhere else, so --journal "" from an unset variable
    // would silently record nothing. Only isSet can tell the two apart.
    if (p.parser.isSet(p.journal) && o->journal.isEmpty()) {
        *error = QStringLiteral("--journal: no file given");
        return false;
    }
    // Both options take either a file or a URI, so both pass the same check of form before
    // anything below opens a source from them. The refusal quotes the value through
    // UriWithoutPassword, because it may end up in a script's log.
    for (const QCommandLineOption *where : {&p.journal, &p.serialStore}) {
        QString why;
        const QString uri = p.parser.value(*where);
        if (!CheckPlaceName(uri, &why)) {
            *error = QStringLiteral("--%1 %2: not a connection URI: %3")
                         .arg(where->names().first(), UriWithoutPassword(uri), why);
            return false;
        }
    }
    o->station = p.parser.value(p.station);
    // A station's name is for the rows of the production line's database.
    const QString records = o->journal.isEmpty() ? o->report : o->journal;
    // With --report there is no --journal, as ParseReport refuses the two together, so the
    // report's source stands in for it here. A name of blanks counts as none, and that is the
    // reason told first when both conditions fail.
    if (p.parser.isSet(p.station) &&
        (OpenRunRecord(records)->ProductionLineDatabase().isEmpty() || o->station.trimmed().isEmpty())) {
        *error = o->station.trimmed().isEmpty()
                     ? QStringLiteral("--station: no name given")
                     : QStringLiteral("--station goes with a database journal (--journal or --report postgresql://...)");
        return false;
    }
    if (p.parser.isSet(p.expectSha256)) {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (!o->batch) {
            *error = QStringLiteral("--expect-sha256 goes with --batch");
            return false;
        }
        // Kept in lower case whichever way it was typed; the refusal below quotes the value as it
        // was given.
        o->expectSha256 = p.parser.value(p.expectSha256).toLower();
        if (!hex.match(o->expectSha256).hasMatch()) {
            *error = QStringLiteral("--expect-sha256 %1: expected 64 hexadecimal digits").arg(p.parser.value(p.expectSha256));
            return false;
        }
    }
    // The value must have the form RUN_ID:ATTEMPT:BOARD. None of the three parts can hold a colon,
    // so the split is unambiguous.
    if (p.parser.isSet(p.gangRow)) {
        static const QRegularExpression row(QStringLiteral("^([0-9a-f-]{36}):([0-9]{1,9}):([0-9a-f.]{1,40})$"));
        const QRegularExpressionMatch m = row.match(p.parser.value(p.gangRow));
        // Nine digits at most keep toInt within an int (999999999 is below 2147483647). Attempt 0
        // is refused because RunBatch takes a rowAttempt above 0 as the sign that the run belongs
        // to a view's row.
        if (!o->batch || o->journal.isEmpty() || !m.hasMatch() || m.captured(2).toInt() < 1) {
            *error = QStringLiteral("--gang-row %1: the gang view's own, with --batch and --journal")
                         .arg(ShowName(p.parser.value(p.gangRow)));
            return false;
        }
        o->rowRunId = m.captured(1);
        o->rowAttempt = m.captured(2).toInt();
        o->rowBoard = m.captured(3);
    }
    // The values' bytes as they were typed, and the reason back as the line's text.
    const auto bytes = [&](const QCommandLineOption &option) {
        return NameBytes(p.parser.value(option)).toStdString();
    };
    // The three Set flags tell an option left out from one given with an empty value, which the
    // strings alone cannot show.
    TSerialArguments serial;
    serial.fieldArg = bytes(p.serial);
    serial.first = bytes(p.serialFirst);
    serial.last = bytes(p.serialLast);
    serial.store = bytes(p.serialStore);
    serial.firstSet = p.parser.isSet(p.serialFirst);
    serial.lastSet = p.parser.isSet(p.serialLast);
    serial.storeSet = p.parser.isSet(p.serialStore);
    // There is no such flag for --serial itself, so an empty value would look the same as no
    // --serial; it has to be caught here, before the arguments are handed on.
    if (p.parser.isSet(p.serial) && serial.fieldArg.empty()) {
        *error = QStringLiteral("--serial: no OFFSET:FORMAT given");
        return false;
    }
    std::string why;
    // Fills o->serial, whose `on` decides below whether there is a range to check and is read
    // again by ParseApproval. The reason comes back as bytes, since it may quote a value that is
    // not UTF-8.
    if (!ParseSerialOptions(serial, kImageSize, &o->serial, &why)) {
        *error = NameFromBytes(QByteArray::fromStdString(why));
        return false;
    }
    // The database's numbers are bigint: a range that begins above them
    // could never hand out one, and says so now rather than at the first run.
    if (!o->serial.on)
        return true;
    // The source is picked from both the store and the journal, as the numbers may be kept in the
    // journal's database when no store is named.
    const uint64_t largest = OpenNumberSource(o->serial.store, o->journal)->Largest();
    // Only the start of the range is compared. A first number equal to the largest still leaves
    // one to hand out, and a last number above it does not make the range useless.
    if (o->serial.first > largest) {
        *error = QStringLiteral("--serial-first %1: above %2, the largest number the line's database holds")
                     .arg(o->serial.first)
                     .arg(largest);
        return false;
    }
    return true;
}

// The shift report: a command of its own, with its own few options.
bool ParseReport(const Parser &p, TUploadOptions *o, QString *error) {
    // Filled whether or not --report was given: ParseRecords relies on an empty o->report when it
    // looks for a station's database. The two times stay text here; nothing in this function reads
    // them as dates.
    o->report = p.parser.value(p.report);
    o->from = p.parser.value(p.from);
    o->to = p.parser.value(p.to);
    o->output = p.parser.value(p.output);
    // --from, --to and -o mean nothing without a report, so they are refused alone. names().last()
    // gives the long name where an option has two, "output" and not "o".
    for (const QCommandLineOption *only : {&p.from, &p.to, &p.output})
        if (p.parser.isSet(*only) && !p.parser.isSet(p.report)) {
            *error = QStringLiteral("--%1 goes with --report").arg(only->names().last());
            return false;
        }
    if (!p.parser.isSet(p.report))
        return true;
    // Each of these asks for a run, a list or a record to write, while a report only reads one.
    // Refusing --journal here also means that ParseRecords sees either a journal or a report, not
    // both.
    for (const QCommandLineOption *not_ : {&p.batch, &p.gang, &p.listPorts, &p.journal, &p.serial, &p.port})
        if (p.parser.isSet(*not_)) {
            *error = QStringLiteral("--report reads a journal; --%1 is not for it").arg(not_->names().last());
            return false;
        }
    // The source and the output file are both required, and a folder belongs to an upload. The
    // reasons are told in that order when several apply.
    if (o->report.isEmpty() || o->output.isEmpty() || !p.parser.positionalArguments().isEmpty()) {
        *error = o->report.isEmpty() ? QStringLiteral("--report: no journal or database given")
                 : o->output.isEmpty() ? QStringLiteral("--report needs -o FILE.pdf or -o FILE.csv")
                                       : QStringLiteral("--report takes no folder");
        return false;
    }
    QString why;
    // Checked here because ParseRecords, later in the chain, looks only at the values of --journal
    // and --serial-store.
    if (!CheckPlaceName(o->report, &why)) {
        *error = QStringLiteral("--report %1: not a connection URI: %2").arg(UriWithoutPassword(o->report), why);
        return false;
    }
    return true;
}

// An option that takes one value, given twice, is a script's mistake: the
// last would win silently.
bool CheckGivenOnce(const Parser &p, QString *error) {
    // Qt files the values under the option, not under the spelling used, so -o a.pdf --output
    // b.pdf counts as two. Switches such as --batch hold no values, so giving one twice passes.
    for (const QString &name : p.parser.optionNames()) {
        if (!kRepeatable.contains(name) && p.parser.values(name).size() > 1) {
            *error = QStringLiteral("--%1 given more than once (%2)")
                         .arg(name, ShowName(p.parser.values(name).join(QStringLiteral(", "))));
            return false;
        }
    }
    return true;
}

// What kind of run: help, the port list, a window, or one without (its log or its events).
bool ParseRunKind(const Parser &p, TUploadOptions *o, QString *error) {
    // First in the chain: the later steps read o->batch to tell whether an option fits the kind of
    // run.
    o->help = p.parser.isSet(p.help);
    o->batch = p.parser.isSet(p.batch);
    o->listPorts = p.parser.isSet(p.listPorts);
    o->events = p.parser.isSet(p.events);
    if (o->events && !o->batch) {
        *error = QStringLiteral("--events goes with --batch");
        return false;
    }
    return true;
}

// --port: the list's ports mapped to devices, each port once.
bool ParsePortMaps(const Parser &p, TUploadOptions *o, QString *error) {
    for (const QString &mapping : p.parser.values(p.port)) {
        // Split at the first equals sign, so the path itself may contain more. COM2=/dev/pts/3 has
        // it at index 4, which gives port 2 and the path /dev/pts/3; with no equals sign n is 0
        // and the mapping is refused below.
        const int eq = mapping.indexOf(QLatin1Char('='));
        const int n = eq < 0 ? 0 : ComNumber(mapping.left(eq), kListSize);
        if (n == 0) {
            *error = QStringLiteral("--port %1: expected COMn=PATH with COMn one of the list's ports, COM1 to COM%2")
                         .arg(ShowName(mapping))
                         .arg(kListSize);
            return false;
        }
        const QString path = mapping.mid(eq + 1);
        if (path.isEmpty()) {
            *error = QStringLiteral("--port %1: no device path given").arg(ShowName(mapping));
            return false;
        }
        // The name is rebuilt from the number, so com2=... and COM2=... are recognised as the same
        // port. PortChoiceOf compares against exactly this spelling.
        const QString name = QStringLiteral("COM%1").arg(n);
        // PortChoiceOf takes the first match, so a second device for the same port would be
        // ignored without a word; the refusal names the one already mapped.
        for (const auto &earlier : o->ports) {
            if (earlier.first == name) {
                *error = QStringLiteral("--port %1: %2 is already mapped to %3")
                             .arg(ShowName(mapping), name, ShowName(earlier.second));
                return false;
            }
        }
        o->ports.append({name, path});
    }
    return true;
}

// --select: the port of the list a run uses.
bool ParseSelect(const Parser &p, TUploadOptions *o, QString *error) {
    if (!p.parser.isSet(p.select))
        return true;
    const int n = ComNumber(p.parser.value(p.select), kListSize);
    if (n == 0) {
        *error = QStringLiteral("--select %1: expected one of the list's ports, COM1 to COM%2")
                     .arg(p.parser.value(p.select))
                     .arg(kListSize);
        return false;
    }
    // Stored from 0, as CommPortPath expects it: --select COM3 becomes 2, and PortChoiceOf adds
    // the 1 back for the name.
    o->select = n - 1;
    return true;
}

// How often the waits look, and how long a run may take.
bool ParseTiming(const Parser &p, TUploadOptions *o, QString *error) {
    // Without --poll-ms the default that TUploadOptions came with stays, since ParseInt writes
    // only a value it accepts.
    if (p.parser.isSet(p.pollMs) && !ParseInt(p.parser.value(p.pollMs), 1, 100, &o->pollMs)) {
        *error = QStringLiteral("--poll-ms %1: expected a whole number of milliseconds from 1 to 100")
                     .arg(p.parser.value(p.pollMs));
        return false;
    }
    if (!p.parser.isSet(p.timeout))
        return true;
    // Asks the parser about --gang, not o->gang, which ParseGang fills only later in the chain;
    // reading the field here would refuse --timeout for every gang view.
    if (!o->batch && !p.parser.isSet(p.gang)) {
        *error = QStringLiteral("--timeout goes with --batch or --gang (in the window, Cancel ends a run)");
        return false;
    }
    if (!ParseInt(p.parser.value(p.timeout), 1, kMaxTimeoutSeconds, &o->timeoutSeconds)) {
        *error = QStringLiteral("--timeout %1: expected a whole number of seconds from 1 to %2")
                     .arg(p.parser.value(p.timeout))
                     .arg(kMaxTimeoutSeconds);
        return false;
    }
    return true;
}

// FOLDER: one at most.
bool ParseFolder(const Parser &p, TUploadOptions *o, QString *error) {
    // Last in the chain, so --report and --approve have already refused a folder with their own
    // messages.
    const QStringList positional = p.parser.positionalArguments();
    if (positional.size() > 1) {
        *error = QStringLiteral("one folder at most, got: %1").arg(ShowName(positional.join(QLatin1Char(' '))));
        return false;
    }
    // With no argument o->folder keeps its default. An argument that is there but empty, as from
    // "$DIR" with DIR unset, is told apart by the list's size.
    if (!positional.isEmpty()) {
        // What an unset variable in a script gives: never the current folder.
        if (positional.first().isEmpty()) {
            *error = QStringLiteral("the folder named is empty (an unset variable?)");
            return false;
        }
        o->folder = positional.first();
    }
    return true;
}

}  // namespace

namespace {
// Leaves *o untouched when Qt cannot split the arguments or an option is repeated; after that it
// is reset and filled step by step, so a later refusal leaves it half filled. Use *o only when the
// result is true.
bool ParseAll(const QStringList &args, TUploadOptions *o, QString *error) {
    Parser p;
    // parse() reports an error by returning false, where process() would print it and end the
    // program itself.
    if (!p.parser.parse(args)) {
        *error = p.parser.errorText();
        return false;
    }
    // Comes before the values are read, because value() returns just the last one given and would
    // hide the repetition from the steps below.
    if (!CheckGivenOnce(p, error))
        return false;
    *o = TUploadOptions{};
    // In this order: of several mistakes, the first found is the one told.
    return ParseRunKind(p, o, error) && ParsePortMaps(p, o, error) && ParseSelect(p, o, error) &&
           ParseTiming(p, o, error) && ParseReport(p, o, error) && ParseGang(p, o, error) &&
           ParseRecords(p, o, error) && ParseApproval(p, o, error) && ParseFolder(p, o, error);
}
}  // namespace

// The first element of args has to be the program's name, as in QCoreApplication::arguments():
// Qt's parser skips it, so without it the first real argument would be lost. On false, *error
// holds the reason and *o is not to be used.
bool ParseCommandLine(const QStringList &args, TUploadOptions *o, QString *error) {
    if (ParseAll(args, o, error))
        return true;
    // The refusal is one line whatever the value it quotes holds.
    *error = ShowInLine(*error);
    return false;
}

// The exit statuses as --help lists them, a line each.
static QString ExitTable() {
    QStringList lines;
    for (const std::string &line : ExitTableLines())
        lines << QString::fromStdString(line);
    return lines.join(QLatin1Char('\n'));
}

// Assembled from four parts: a usage line with the name the caller gives, the description, Qt's
// list of options and the exit statuses.
QString HelpText(const QString &program) {
    Parser p;
    QString text = p.parser.helpText();
    // Qt's own usage line names the binary by its path; ours is the same everywhere.
    const int firstBreak = text.indexOf(QLatin1String("\n\n"));
    // Qt's text starts with its usage line and a blank line; cutting after the first double line
    // break, two characters long, leaves the list of options. If there were no such break, the
    // text would stay whole.
    if (firstBreak >= 0)
        text = text.mid(firstBreak + 2);
    return QStringLiteral("Usage: %1 [options] [FOLDER | FOLDER/simple.dat]\n\n").arg(program) +
           QString::fromLatin1(kDescription) + QLatin1Char('\n') + text + QStringLiteral("\nExit status:\n") +
           ExitTable() + QLatin1Char('\n');
}

// The mapping for the selected port wins over the built-in path. With --select COM2 and --port
// COM2=/dev/pts/3, select is 1, the name is COM2 and the device is /dev/pts/3. A mapping for a
// port that is not selected has no effect: --port alone does not choose the port.
TPortChoice PortChoiceOf(const TUploadOptions &options) {
    const QString name = QStringLiteral("COM%1").arg(options.select + 1);
    for (const auto &[mapped, device] : options.ports)
        if (mapped == name)
            return {CoreName(name), CoreName(device)};
    // No mapping for this port, so the device is the platform's own path for it, looked up by the
    // index from 0 and not by the number in the name.
    return {CoreName(name), CoreName(CommPortPath(options.select))};
}

// The program's command line, and how an unattended run's ending becomes its
// exit status.
#include "BatchRun.h"
#include "CommandLine.h"
#include "ListPorts.h"
#include "RawNames.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct LineCase {
    const char *name;
    QStringList args;  // after the program's name
    bool accepted;
    QString error;     // part of the reason when refused
    TUploadOptions expected;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

TUploadOptions With(std::function<void(TUploadOptions &)> change) {
    TUploadOptions o;
    change(o);
    return o;
}

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, AcceptsOrSaysWhy) {
    const LineCase &c = GetParam();
    TUploadOptions got;
    got.select = -7;  // parsing starts from the defaults, whatever was there
    QString error;
    const bool accepted = ParseCommandLine(QStringList{QStringLiteral("upload")} + c.args, &got, &error);
    ASSERT_EQ(accepted, c.accepted) << error.toStdString();
    if (!accepted) {
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
        return;
    }
    EXPECT_EQ(got.help, c.expected.help);
    EXPECT_EQ(got.batch, c.expected.batch);
    EXPECT_EQ(got.listPorts, c.expected.listPorts);
    EXPECT_EQ(got.select, c.expected.select);
    EXPECT_EQ(got.timeoutSeconds, c.expected.timeoutSeconds);
    EXPECT_EQ(got.pollMs, c.expected.pollMs);
    EXPECT_EQ(got.folder, c.expected.folder);
    EXPECT_EQ(got.ports, c.expected.ports);
    EXPECT_EQ(got.gang, c.expected.gang);
    EXPECT_EQ(got.autoStart, c.expected.autoStart);
    EXPECT_EQ(got.portGlobs, c.expected.portGlobs);
    EXPECT_EQ(got.journal, c.expected.journal);
    EXPECT_EQ(got.station, c.expected.station);
    EXPECT_EQ(got.serial.on, c.expected.serial.on);
    EXPECT_EQ(got.serial.fieldArg, c.expected.serial.fieldArg);
    EXPECT_EQ(got.serial.first, c.expected.serial.first);
    EXPECT_EQ(got.serial.last, c.expected.serial.last);
    EXPECT_EQ(got.serial.store, c.expected.serial.store);
    EXPECT_EQ(got.approve, c.expected.approve);
    EXPECT_EQ(got.revoke, c.expected.revoke);
    EXPECT_EQ(got.note, c.expected.note);
}

const QString kBatch = QStringLiteral("--batch");
const QString kLine = QStringLiteral("postgresql://supervisor@db.plant/flash");
const char kSha[] = "3f1c0a9e5b7d2c4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6";

INSTANTIATE_TEST_SUITE_P(
    Upload, CommandLine,
    ::testing::Values(
        LineCase{"Nothing", {}, true, {}, {}},
        LineCase{"Help", {QStringLiteral("-h")}, true, {}, With([](auto &o) { o.help = true; })},
        LineCase{"BatchWithAll",
                 {kBatch, QStringLiteral("--select"), QStringLiteral("com3"), QStringLiteral("--timeout"),
                  QStringLiteral("90"), QStringLiteral("--poll-ms"), QStringLiteral("1"), QStringLiteral("--port"),
                  QStringLiteral("COM3=/dev/ttyUSB0"), QStringLiteral("--port"), QStringLiteral("com6=/dev/a=b"),
                  QStringLiteral("line7")},
                 true,
                 {},
                 With([](auto &o) {
                     o.batch = true;
                     o.select = 2;
                     o.timeoutSeconds = 90;
                     o.pollMs = 1;
                     o.folder = QStringLiteral("line7");
                     o.ports = {{QStringLiteral("COM3"), QStringLiteral("/dev/ttyUSB0")},
                                {QStringLiteral("COM6"), QStringLiteral("/dev/a=b")}};
                 })},
        LineCase{"PollAtItsBounds", {QStringLiteral("--poll-ms"), QStringLiteral("100")}, true, {}, {}},
        LineCase{"ListPorts", {QStringLiteral("--list-ports")}, true, {}, With([](auto &o) { o.listPorts = true; })},
        LineCase{"PollZero", {QStringLiteral("--poll-ms"), QStringLiteral("0")}, false, QStringLiteral("--poll-ms 0"), {}},
        LineCase{"PollAboveTheOldCadence", {QStringLiteral("--poll-ms"), QStringLiteral("101")}, false,
                 QStringLiteral("--poll-ms 101"), {}},
        LineCase{"PollNotANumber", {QStringLiteral("--poll-ms"), QStringLiteral("x")}, false,
                 QStringLiteral("--poll-ms x"), {}},
        LineCase{"TimeoutInTheWindow", {QStringLiteral("--timeout"), QStringLiteral("5")}, false,
                 QStringLiteral("--timeout goes with --batch"), {}},
        LineCase{"TimeoutZero", {kBatch, QStringLiteral("--timeout"), QStringLiteral("0")}, false,
                 QStringLiteral("--timeout 0"), {}},
        LineCase{"SelectOutsideTheList", {QStringLiteral("--select"), QStringLiteral("COM7")}, false,
                 QStringLiteral("COM1 to COM6"), {}},
        LineCase{"TimeoutAtItsCeiling", {kBatch, QStringLiteral("--timeout"), QStringLiteral("604800")}, true, {},
                 With([](auto &o) {
                     o.batch = true;
                     o.timeoutSeconds = 604800;  // a week
                 })},
        LineCase{"TimeoutPastItsCeiling", {kBatch, QStringLiteral("--timeout"), QStringLiteral("604801")}, false,
                 QStringLiteral("--timeout 604801: expected a whole number of seconds from 1 to 604800"), {}},
        LineCase{"EmptyFolder", {kBatch, QString()}, false, QStringLiteral("the folder named is empty"), {}},
        LineCase{"PortOutsideTheList", {QStringLiteral("--port"), QStringLiteral("COM9=/dev/ttyUSB0")}, false,
                 QStringLiteral("--port COM9=/dev/ttyUSB0: expected COMn=PATH with COMn one of the list's ports, "
                                "COM1 to COM6"),
                 {}},
        LineCase{"PortMappedTwice",
                 {QStringLiteral("--port"), QStringLiteral("COM2=/dev/ttyUSB0"), QStringLiteral("--port"),
                  QStringLiteral("com2=/dev/ttyUSB1")},
                 false, QStringLiteral("--port com2=/dev/ttyUSB1: COM2 is already mapped to /dev/ttyUSB0"), {}},
        LineCase{"SelectTwice",
                 {QStringLiteral("--select"), QStringLiteral("COM1"), QStringLiteral("--select"), QStringLiteral("COM2")},
                 false, QStringLiteral("--select given more than once (COM1, COM2)"), {}},
        LineCase{"PollTwiceAlike", {QStringLiteral("--poll-ms=1"), QStringLiteral("--poll-ms"), QStringLiteral("1")},
                 false, QStringLiteral("--poll-ms given more than once"), {}},
        LineCase{"TimeoutTwice",
                 {kBatch, QStringLiteral("--timeout"), QStringLiteral("5"), QStringLiteral("--timeout"),
                  QStringLiteral("600")},
                 false, QStringLiteral("--timeout given more than once"), {}},
        LineCase{"PortBeyondTheLast", {QStringLiteral("--port"), QStringLiteral("COM129=/dev/x")}, false,
                 QStringLiteral("expected COMn=PATH"), {}},
        LineCase{"PortWithoutPath", {QStringLiteral("--port"), QStringLiteral("COM1=")}, false,
                 QStringLiteral("no device path given"), {}},
        LineCase{"UnknownOption", {QStringLiteral("--fast")}, false, QStringLiteral("fast"), {}},
        LineCase{"TwoFolders", {QStringLiteral("a"), QStringLiteral("b")}, false, QStringLiteral("one folder at most"),
                 {}},
        LineCase{"GangWithAll",
                 {QStringLiteral("--gang"), QStringLiteral("--auto"), QStringLiteral("--ports"),
                  QStringLiteral("/dev/ttyUSB*"), QStringLiteral("--ports"), QStringLiteral("links/*"),
                  QStringLiteral("--journal"), QStringLiteral("runs.csv"), QStringLiteral("--poll-ms"),
                  QStringLiteral("1"), QStringLiteral("jobs/b7")},
                 true, {}, With([](auto &o) {
                     o.gang = o.autoStart = true;
                     o.portGlobs = {QStringLiteral("/dev/ttyUSB*"), QStringLiteral("links/*")};
                     o.journal = QStringLiteral("runs.csv");
                     o.pollMs = 1;
                     o.folder = QStringLiteral("jobs/b7");
                 })},
        LineCase{"GangAlone", {QStringLiteral("--gang")}, true, {}, With([](auto &o) { o.gang = true; })},
        LineCase{"GangAndBatch", {QStringLiteral("--gang"), kBatch}, false, QStringLiteral("not both"), {}},
        LineCase{"GangAndOnePort", {QStringLiteral("--gang"), QStringLiteral("--port"), QStringLiteral("COM1=/dev/x")},
                 false, QStringLiteral("--ports chooses"), {}},
        LineCase{"AutoWithoutGang", {QStringLiteral("--auto")}, false, QStringLiteral("--auto goes with --gang"), {}},
        LineCase{"PortsWithoutGang", {kBatch, QStringLiteral("--ports"), QStringLiteral("/dev/x*")}, false,
                 QStringLiteral("--ports goes with --gang"), {}},
        LineCase{"JournalWithoutGang", {QStringLiteral("--journal"), QStringLiteral("j.csv")}, false,
                 QStringLiteral("--journal goes with --batch or --gang"), {}},
        LineCase{"JournalWithBatch", {kBatch, QStringLiteral("--journal"), QStringLiteral("j.csv")}, true, {},
                 With([](auto &o) {
                     o.batch = true;
                     o.journal = QStringLiteral("j.csv");
                 })},
        LineCase{"LineDatabaseAndStation",
                 {QStringLiteral("--gang"), QStringLiteral("--journal"), QStringLiteral("postgresql://line@db.plant/flash"),
                  QStringLiteral("--station"), QStringLiteral("bench-3")},
                 true, {}, With([](auto &o) {
                     o.gang = true;
                     o.journal = QStringLiteral("postgresql://line@db.plant/flash");
                     o.station = QStringLiteral("bench-3");
                 })},
        LineCase{"StationWithACsvJournal",
                 {kBatch, QStringLiteral("--journal"), QStringLiteral("j.csv"), QStringLiteral("--station"),
                  QStringLiteral("bench-3")},
                 false, QStringLiteral("--station goes with a database journal"), {}},
        LineCase{"StationEmpty",
                 {kBatch, QStringLiteral("--journal"), QStringLiteral("postgresql://line@db.plant/flash"),
                  QStringLiteral("--station"), QStringLiteral(" ")},
                 false, QStringLiteral("--station: no name given"), {}},
        // Refused with the reason, never with the password.
        LineCase{"UriLibpqCannotRead",
                 {kBatch, QStringLiteral("--journal"), QStringLiteral("postgresql://line:s3cret@db.plant/flash?colour=red")},
                 false, QStringLiteral("--journal postgresql://line@db.plant/flash?colour=red: not a connection URI: "), {}},
        LineCase{"StoreUriLibpqCannotRead",
                 {kBatch, QStringLiteral("--serial"), QStringLiteral("0:u32le"), QStringLiteral("--serial-store"),
                  QStringLiteral("postgresql://line@[db.plant/flash")},
                 false, QStringLiteral("--serial-store postgresql://line@[db.plant/flash: not a connection URI"), {}},
        LineCase{"SerialWithBatch",
                 {kBatch, QStringLiteral("--serial"), QStringLiteral("0x1000:u32be"), QStringLiteral("--serial-first"),
                  QStringLiteral("500"), QStringLiteral("--serial-last"), QStringLiteral("599"),
                  QStringLiteral("--serial-store"), QStringLiteral("n.txt")},
                 true, {}, With([](auto &o) {
                     o.batch = true;
                     o.serial.on = true;
                     o.serial.fieldArg = "0x1000:u32be";
                     o.serial.first = 500;
                     o.serial.last = 599;
                     o.serial.store = "n.txt";
                 })},
        LineCase{"SerialWithGangWholeField", {QStringLiteral("--gang"), QStringLiteral("--serial"), QStringLiteral("0:mac")},
                 true, {}, With([](auto &o) {
                     o.gang = o.serial.on = true;
                     o.serial.fieldArg = "0:mac";
                     o.serial.last = 0xFFFFFFFFFFFFull;
                 })},
        LineCase{"SerialInTheWindow", {QStringLiteral("--serial"), QStringLiteral("0:u32le")}, false,
                 QStringLiteral("--serial goes with --batch or --gang"), {}},
        LineCase{"SerialPastTheImage", {kBatch, QStringLiteral("--serial"), QStringLiteral("983040:u32le")}, false,
                 QStringLiteral("outside the 983040-byte image"), {}},
        LineCase{"SerialRangeTooWide",
                 {kBatch, QStringLiteral("--serial"), QStringLiteral("0:ascii:SN%04u"), QStringLiteral("--serial-last"),
                  QStringLiteral("10000")},
                 false, QStringLiteral("--serial-last 10000: 10000 does not fit the field (at most 9999)"), {}},
        LineCase{"SerialRangeWithoutSerial", {kBatch, QStringLiteral("--serial-first"), QStringLiteral("5")}, false,
                 QStringLiteral("go with --serial"), {}},
        LineCase{"SerialEmpty", {kBatch, QStringLiteral("--serial"), QString()}, false,
                 QStringLiteral("--serial: no OFFSET:FORMAT given"), {}},
        LineCase{"PortsAFolder", {QStringLiteral("--gang"), QStringLiteral("--ports"), QStringLiteral("/dev/")},
                 false, QStringLiteral("--ports '/dev/'"), {}},
        LineCase{"PortsWildcardInAFolder",
                 {QStringLiteral("--gang"), QStringLiteral("--ports"), QStringLiteral("/dev/serial/*/usb-FTDI*")}, false,
                 QStringLiteral("--ports '/dev/serial/*/usb-FTDI*': wildcards go in the last part of the path only"), {}},
        LineCase{"PortsBracketInAFolder", {QStringLiteral("--gang"), QStringLiteral("--ports"), QStringLiteral("rig[12]/loader*")},
                 false, QStringLiteral("wildcards go in the last part"), {}},
        LineCase{"Approve",
                 {QStringLiteral("--approve"), QStringLiteral("jobs/b7"), QStringLiteral("--journal"), kLine,
                  QStringLiteral("--note"), QStringLiteral("release 2.4.1, change 311")},
                 true, {}, With([](auto &o) {
                     o.approve = QStringLiteral("jobs/b7");
                     o.journal = kLine;
                     o.note = QStringLiteral("release 2.4.1, change 311");
                 })},
        LineCase{"RevokeAnyCase", {QStringLiteral("--revoke"), QString(kSha).toUpper(), QStringLiteral("--journal"), kLine},
                 true, {}, With([](auto &o) {
                     o.revoke = QString(kSha);
                     o.journal = kLine;
                 })},
        LineCase{"ApproveWithACsvJournal", {QStringLiteral("--approve"), QStringLiteral("b7"), QStringLiteral("--journal"),
                 QStringLiteral("j.csv")}, false, QStringLiteral("--approve needs the line's database"), {}},
        LineCase{"ApproveWithoutJournal", {QStringLiteral("--approve"), QStringLiteral("b7")}, false,
                 QStringLiteral("--approve needs the line's database"), {}},
        LineCase{"ApproveAndRun",
                 {kBatch, QStringLiteral("--approve"), QStringLiteral("b7"), QStringLiteral("--journal"), kLine}, false,
                 QStringLiteral("run no upload"), {}},
        LineCase{"ApproveAndAFolder",
                 {QStringLiteral("--approve"), QStringLiteral("b7"), QStringLiteral("--journal"), kLine, QStringLiteral("b8")},
                 false, QStringLiteral("run no upload"), {}},
        LineCase{"ApproveAndRevoke",
                 {QStringLiteral("--approve"), QStringLiteral("b7"), QStringLiteral("--revoke"), QString(kSha),
                  QStringLiteral("--journal"), kLine},
                 false, QStringLiteral("one at a time"), {}},
        LineCase{"ApproveNoFolder", {QStringLiteral("--approve"), QString(), QStringLiteral("--journal"), kLine}, false,
                 QStringLiteral("--approve: no folder given"), {}},
        LineCase{"RevokeNotAHash", {QStringLiteral("--revoke"), QString(kSha).left(63), QStringLiteral("--journal"), kLine},
                 false, QStringLiteral("expected a SHA-256, 64 hexadecimal digits"), {}},
        LineCase{"NoteAlone", {kBatch, QStringLiteral("--note"), QStringLiteral("x")}, false,
                 QStringLiteral("--note goes with --approve or --revoke"), {}},
        LineCase{"TimeoutWithGang", {QStringLiteral("--gang"), QStringLiteral("--timeout"), QStringLiteral("120")}, true, {},
                 With([](auto &o) {
                     o.gang = true;
                     o.timeoutSeconds = 120;
                 })}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HelpText, ListsEveryExitStatus) {
    const QString help = HelpText();
    for (const char *line : {"  0    success download", "  2    command line refused", "  4    ERROR : COM Port",
                             "  8    hangup", "  10   --timeout", "  11   ERROR : Serial Numbers Used Up",
                             "  12   ERROR : Serial Number Store", "  13   ERROR : Image Changed",
                             "  14   ERROR : Image Not Approved", "  15   approval not recorded", "  127  cannot start the run", "  128+N ended by signal N",
                             "  130  cancelled by SIGINT", "  131  cancelled by SIGQUIT", "  143  cancelled by SIGTERM"})
        EXPECT_TRUE(help.contains(QLatin1String(line))) << line;
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: upload [options]")));
}

// --list-ports: one line a device, six tab-separated fields, whatever its
// names hold.
struct PortLineCase {
    const char *name;
    TSerialDevice device;
    QString line;
};

void PrintTo(const PortLineCase &c, std::ostream *os) { *os << c.name; }

class ListPorts : public ::testing::TestWithParam<PortLineCase> {};

TEST_P(ListPorts, EveryDeviceIsOneLineOfSixFields) {
    const PortLineCase &c = GetParam();
    const QStringList lines = SerialPortLines({c.device});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], c.line);
    EXPECT_FALSE(lines[0].contains(QLatin1Char('\n')));
    EXPECT_EQ(lines[0].count(QLatin1Char('\t')), 5);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ListPorts,
    ::testing::Values(
        PortLineCase{"Known",
                     {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/serial/by-id/usb-FTDI-if00"),
                      QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"), QStringLiteral("A50285BI"),
                      QStringLiteral("0403:6001")},
                     QStringLiteral("/dev/ttyUSB0\t/dev/serial/by-id/usb-FTDI-if00\tFT232R USB UART\tFTDI\tA50285BI\t0403:6001")},
        PortLineCase{"Unknowns",
                     {QStringLiteral("/dev/ttyS0"), {}, QStringLiteral("  "), {}, {}, {}},
                     QStringLiteral("/dev/ttyS0\t-\t-\t-\t-\t-")},
        PortLineCase{"TabAndLineFeedInNames",
                     {QStringLiteral("/dev/tty\tX"), {}, QStringLiteral("Dual\nUART"), QStringLiteral("Acme\r\x1b"),
                      QStringLiteral("S\tN"), {}},
                     QStringLiteral("/dev/tty\\x09X\t-\tDual\\x0AUART\tAcme\\x0D\\x1B\tS\\x09N\t-")},
        PortLineCase{"NameThatIsNotUtf8",
                     {NameFromBytes("/dev/serial/by-id/usb-\xFF"), {}, QStringLiteral("Caf\u00e9"), {}, {}, {}},
                     QStringLiteral("/dev/serial/by-id/usb-\\xFF\t-\tCaf\u00e9\t-\t-\t-")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EscapeForTerminal, KeepsPrintableAsciiAndEscapesTheRest) {
    const QString line = QStringLiteral("12: [") + QChar(0x0A) + QChar(0xA5) + QChar(0x00) + QStringLiteral("ok~\\]") +
                         QChar(0x7F) + QChar(0x1B);
    EXPECT_EQ(EscapeForTerminal(line), QStringLiteral("12: [\\x0A\\xA5\\x00ok~\\]\\x7F\\x1B"));
}

}  // namespace

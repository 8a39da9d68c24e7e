// The journal's lines and the matching of devices by pattern.
#include "GangChart.h"
#include "GangDevices.h"
#include "GangFolder.h"
#include "GangRun.h"
#include "GangShift.h"
#include "RawFolder.h"
#include "RawNames.h"
#include "RunJournal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Baseline record for the journal tests, which change only the fields they are about. The serial
// number, sent checksum, board and run id stay unset, and so do attempt, percent, block and
// blocks; a line made from it shows those as four empty fields, 1, 0, 0 and 0.
TJournalEntry Entry() {
    TJournalEntry e;
    // A fixed offset of 3600 seconds, not the machine's own zone, so the written time reads +01:00
    // wherever the tests run.
    e.when = QDateTime(QDate(2026, 12, 15), QTime(10, 5, 7), QTimeZone(3600));
    e.port = QStringLiteral("/dev/ttyUSB0");
    e.byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    e.usbSerial = QStringLiteral("A50285BI");
    e.image = QStringLiteral("fw.bin");
    e.sha256 = QStringLiteral("ab12");
    e.ending = QStringLiteral("success download");
    e.status = 0;
    // The second decimal is there to be rounded away: 25.93 goes into the line as 25.9.
    e.seconds = 25.93;
    return e;
}

// Comparing the whole line pins the order of the columns, the offset in the time, the rounding of
// the seconds, the empty fields and the CRLF end all at once. A column added or moved must show up
// here.
TEST(RunJournal, LineHoldsEveryFieldWithTheZone) {
    EXPECT_EQ(JournalCsvLine(Entry()),
              "2026-12-15T10:05:07+01:00,/dev/ttyUSB0,/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0,"
              "A50285BI,fw.bin,ab12,success download,0,25.9,1,,,,,0,0,0\r\n");
}

// The header and the lines come from one list of columns: read back by the
// header's names, every field lands where it was written from. Names that are
// not UTF-8 come back as shown (\xNN), and the line written again from what
// was read is the very line.
TEST(RunJournal, HeaderAndLineHoldTheSameColumns) {
    // The byte 0xFF cannot occur in UTF-8, and a lone 0xE9 before an ASCII character is not valid
    // either, so these names cannot pass through an ordinary decoding unchanged.
    TJournalEntry e = Entry();
    e.port = NameFromBytes("/dev/rig/loader\xff");
    e.byId = NameFromBytes("/dev/serial/by-id/usb-caf\xe9-if00");
    // This name needs both treatments in one field: the byte 0xE9 has to be shown as text and the
    // comma has to be quoted. The ending below adds quotes that must be doubled.
    e.image = NameFromBytes("fw-caf\xe9,2.bin");
    e.ending = QStringLiteral("ERROR : Check Sum, then \"ERR \"");
    e.status = 6;
    e.attempt = 3;
    // The largest unsigned 64-bit number. It would not fit a signed 64-bit integer or survive a
    // double, so it has to travel as a string of digits.
    e.serial = QStringLiteral("18446744073709551615");
    e.sentSha256 = QStringLiteral("cd34");
    e.board = QStringLiteral("0a1b2c3d4e5f.2");
    e.runId = QStringLiteral("6f1e0c1a-5b43-4a4e-9d36-0d2b7a6f9e11");
    e.percent = 34;
    e.block = 43;
    e.blocks = 125;
    const QByteArray line = JournalCsvLine(e);
    const QList<TJournalEntry> back = ReadJournal(JournalHeader() + line);
    ASSERT_EQ(back.size(), 1) << (JournalHeader() + line).constData();
    EXPECT_EQ(back[0].when, e.when);
    // Two QDateTime values are equal when they mean the same instant, whatever their offsets, so
    // the comparison above would not notice a lost zone. This one does.
    EXPECT_EQ(back[0].when.offsetFromUtc(), 3600);
    // What comes back is the shown form, the four characters \xFF in place of one byte, so the
    // expected text is spelled out here and not taken from e.port.
    EXPECT_EQ(back[0].port, QStringLiteral("/dev/rig/loader\\xFF"));
    EXPECT_EQ(back[0].byId, QStringLiteral("/dev/serial/by-id/usb-caf\\xE9-if00"));
    EXPECT_EQ(back[0].usbSerial, e.usbSerial);
    EXPECT_EQ(back[0].image, QStringLiteral("fw-caf\\xE9,2.bin"));
    EXPECT_EQ(back[0].sha256, e.sha256);
    EXPECT_EQ(back[0].ending, e.ending);
    EXPECT_EQ(back[0].status, 6);
    EXPECT_DOUBLE_EQ(back[0].seconds, 25.9);  // 25.93 to the tenth, as the journal holds it
    EXPECT_EQ(back[0].attempt, 3);
    EXPECT_EQ(back[0].serial, e.serial);
    EXPECT_EQ(back[0].sentSha256, e.sentSha256);
    EXPECT_EQ(back[0].board, e.board);
    EXPECT_EQ(back[0].runId, e.runId);
    EXPECT_EQ(back[0].percent, 34);
    EXPECT_EQ(back[0].block, 43);
    EXPECT_EQ(back[0].blocks, 125);
    // Writing what was read must change nothing: the backslash of a shown byte is not escaped a
    // second time, the quoted fields are quoted the same way, and 25.9 stays 25.9.
    EXPECT_EQ(JournalCsvLine(back[0]), line);
    // Counting commas works only on a line without commas inside its fields, hence a new Entry()
    // and not e, whose image name and ending each hold one.
    EXPECT_EQ(JournalHeader().count(','), JournalCsvLine(Entry()).count(','));
}

// A line cut off by a crash or a full disk must not become an entry, and neither must a whole line
// that stands under a header with unknown column names.
TEST(RunJournal, TornLastLineAndForeignColumnsAreNotRead) {
    const QByteArray line = JournalCsvLine(Entry());
    // The first 20 bytes are "2026-12-15T10:05:07+", so the tear falls inside the time field, with
    // no comma and no line end. The whole line before it still counts, which gives one entry.
    EXPECT_EQ(ReadJournal(JournalHeader() + line + line.left(20)).size(), 1);
    EXPECT_TRUE(ReadJournal("when,where\r\n" + line).isEmpty());
}

TEST(RunJournal, NamesThatAreNotUtf8ShowTheirBytesAsTheLogDoes) {
    TJournalEntry e = Entry();
    e.port = NameFromBytes("/dev/rig/loader\xff\xfe");
    // With no by-id name the port is followed by an empty field, so the ",," in the expected text
    // also proves that nothing comes after the last shown byte.
    e.byId.clear();
    EXPECT_TRUE(JournalCsvLine(e).contains(",/dev/rig/loader\\xFF\\xFE,,")) << JournalCsvLine(e).constData();
}

// With --serial: the board's number and the image as it went out, then the
// board the run was of, then the run's own name: later columns come last so
// that the columns before keep their places.
TEST(RunJournal, NumberSentImageBoardAndRunIdComeLast) {
    TJournalEntry e = Entry();
    e.serial = QStringLiteral("1000042");
    e.sentSha256 = QStringLiteral("cd34");
    e.board = QStringLiteral("0a1b2c3d4e5f");
    e.runId = QStringLiteral("6f1e0c1a-5b43-4a4e-9d36-0d2b7a6f9e11");
    // Matching from the ending onward shows that the four optional texts stand between the attempt
    // and the three progress counts, each in its own place.
    EXPECT_TRUE(JournalCsvLine(e).endsWith(
        ",success download,0,25.9,1,1000042,cd34,0a1b2c3d4e5f,6f1e0c1a-5b43-4a4e-9d36-0d2b7a6f9e11,0,0,0\r\n"))
        << JournalCsvLine(e).constData();
    EXPECT_TRUE(JournalHeader().endsWith(
        ",ending,status,seconds,attempt,serial,sent_sha256,board,run_id,percent,block,blocks\r\n"));
    // value(0) yields a default entry when the list is empty, so a line that could not be read
    // fails as a plain mismatch and not as an index out of range.
    EXPECT_EQ(ReadJournal(JournalHeader() + JournalCsvLine(e)).value(0).runId, e.runId);
}

// How far a run got is read from a journal that has it; a journal of the
// columns before, or a count that is no count, reads as nowhere yet.
TEST(RunJournal, HowFarTheRunGotReadsBackOrIsNone) {
    // Fourteen columns, without percent, block and blocks, over a line of fourteen fields. The
    // reader has to go by the names in the header and may not insist on the present width.
    const QByteArray before = "time,port,by_id,usb_serial,image,sha256,ending,status,seconds,attempt,serial,sent_sha256,"
                              "board,run_id\r\n"
                              "2026-12-15T10:05:07+01:00,/dev/ttyUSB0,,,fw.bin,ab12,ERROR : Check Sum,6,3.2,2,,,b1,\r\n";
    // In the last case each count is spoiled differently: +34 carries a sign, 4x a letter after
    // its digit, and -1 is negative. All three must read as 0, although a usual integer parser
    // would accept the two signed ones.
    const struct {
        const char *name;
        QByteArray text;
        int percent, block, blocks;
    } cases[] = {
        {"older journal", before, 0, 0, 0},
        {"with the columns", JournalHeader() + "2026-12-15T10:05:07+01:00,/dev/ttyUSB0,,,fw.bin,ab12,ERROR : Check Sum,6,"
                                               "3.2,2,,,b1,,34,43,125\r\n",
         34, 43, 125},
        {"no count", JournalHeader() + "2026-12-15T10:05:07+01:00,/dev/ttyUSB0,,,fw.bin,ab12,ERROR : Check Sum,6,"
                                       "3.2,2,,,b1,,+34,4x,-1\r\n",
         0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TJournalEntry> runs = ReadJournal(c.text);
        // ASSERT and not EXPECT, because the lines below index runs[0].
        ASSERT_EQ(runs.size(), 1);
        // The fields before the counts are checked in each case too: a missing or unreadable count
        // must not cost the entry or shift its neighbours.
        EXPECT_EQ(runs[0].ending, QStringLiteral("ERROR : Check Sum"));
        EXPECT_EQ(runs[0].attempt, 2);
        EXPECT_EQ(runs[0].board, QStringLiteral("b1"));
        EXPECT_EQ(runs[0].percent, c.percent);
        EXPECT_EQ(runs[0].block, c.block);
        EXPECT_EQ(runs[0].blocks, c.blocks);
    }
}

// An image name in UTF-8 and the exact bytes its field should take in the line, surrounding quotes
// included.
struct Quoting {
    const char *image;
    const char *field;
};

// GoogleTest finds PrintTo by the type of its argument and uses it to show the parameter in its
// output. It therefore has to stand in the same namespace as the type; without it the struct is
// printed as raw bytes.
void PrintTo(const Quoting &q, std::ostream *os) { *os << q.image; }

class RunJournalQuoting : public ::testing::TestWithParam<Quoting> {};

// The two prepends build the text from right to left. For a,b.bin the line must contain
// ,"a,b.bin",ab12, so the field is held on both sides and a stray or missing quote cannot slip
// through.
TEST_P(RunJournalQuoting, ImageNameField) {
    TJournalEntry e = Entry();
    e.image = QString::fromUtf8(GetParam().image);
    EXPECT_TRUE(JournalCsvLine(e).contains(QByteArray(",ab12,").prepend(GetParam().field).prepend(',')))
        << JournalCsvLine(e).constData();
}

// A comma, a quote or a newline puts the field in quotes, and a quote inside is doubled. The
// newline itself stays as it is, so one entry may span two physical lines. Letters beyond ASCII
// need no quotes and are written as UTF-8.
INSTANTIATE_TEST_SUITE_P(Csv, RunJournalQuoting,
                         ::testing::Values(Quoting{"plain.bin", "plain.bin"},
                                           Quoting{"a,b.bin", "\"a,b.bin\""},
                                           Quoting{"say \"hi\".bin", "\"say \"\"hi\"\".bin\""},
                                           Quoting{"two\nlines", "\"two\nlines\""},
                                           Quoting{"caf\xc3\xa9.bin", "caf\xc3\xa9.bin"}));

// Appending to a file that does not exist creates it and writes the header first; the second
// append finds the header there and adds its line alone. The whole content is compared, so a
// repeated header or an extra byte fails the test.
TEST(RunJournal, NewFileGetsTheHeaderOnceThenOneLineARun) {
    QTemporaryDir dir;
    TRunJournal journal(dir.filePath(QStringLiteral("j.csv")));
    QString error;
    ASSERT_TRUE(journal.Append(Entry(), &error)) << error.toStdString();
    TJournalEntry failed = Entry();
    failed.ending = QStringLiteral("ERROR : Check Sum");
    failed.status = 6;
    ASSERT_TRUE(journal.Append(failed, &error)) << error.toStdString();
    QFile f(journal.Path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), JournalHeader() + JournalCsvLine(Entry()) + JournalCsvLine(failed));
}

// A file begun before the later columns: its old lines stay as they are, and
// the new ones follow a header of their own, so every line reads back.
TEST(RunJournal, FileOfFewerColumnsGetsTheHeaderBeforeTheNewLines) {
    // The file starts with a header of ten columns and one line under it, and then two entries are
    // appended. The first append must notice that the last header is not the present one; the
    // second must notice that by now it is.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.csv"));
    const QByteArray old = "time,port,by_id,usb_serial,image,sha256,ending,status,seconds,attempt\r\n"
                           "2026-12-15T09:00:00+01:00,/dev/ttyUSB1,,,fw.bin,ab12,ERROR : Check Sum,6,3.0,1\r\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
    // Closing flushes QFile's buffer. Otherwise the journal could find the file still empty and
    // treat it as a new one.
    f.close();
    TRunJournal journal(path);
    TJournalEntry e = Entry();
    e.board = QStringLiteral("0a1b");
    QString error;
    ASSERT_TRUE(journal.Append(e, &error)) << error.toStdString();
    ASSERT_TRUE(journal.Append(e, &error)) << error.toStdString();
    EXPECT_EQ(journal.Text(), old + JournalHeader() + JournalCsvLine(e) + JournalCsvLine(e));
    const QList<TJournalEntry> read = ReadJournal(journal.Text());
    // Three entries out of five lines: a header in the middle of the file changes the columns for
    // the lines after it and is no entry itself. The first line is read by the ten old columns,
    // the last by the new ones.
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read[0].status, 6);
    EXPECT_EQ(read[2].board, QStringLiteral("0a1b"));
}

// The folder of the file does not exist, so opening it fails with the system's "No such file or
// directory". The message must name the path and that reason, and the entry is not dropped: it is
// counted as waiting.
TEST(RunJournal, UnwritableFileIsNamedWithItsReason) {
    QTemporaryDir dir;
    TRunJournal journal(dir.filePath(QStringLiteral("no-such-folder/j.csv")));
    EXPECT_EQ(journal.Waiting(), 0);
    QString error;
    EXPECT_FALSE(journal.Append(Entry(), &error));
    EXPECT_TRUE(error.contains(journal.Path())) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("No such file"))) << error.toStdString();
    EXPECT_EQ(journal.Waiting(), 1);
}

// A disk that takes `room` more bytes, then fills up.
qsizetype room = 0;
// Takes the place of write() through SetWrite and behaves as a filling disk does: it first writes
// as much as fits and returns that shorter count, and the next call fails with ENOSPC. With 30
// bytes of room, a longer line gets 30 bytes in, then an error.
ssize_t FillingDisk(int fd, const void *bytes, size_t size) {
    const size_t n = std::min<size_t>(size, size_t(room));
    room -= qsizetype(n);
    // Room has run out, so the call must fail as the system's would, with errno set, because the
    // journal sees nothing but the return value and errno.
    if (n == 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, bytes, n);
}

// One amount of space left on the disk. The amounts differ in how much of a line gets into the
// file before the write fails.
struct DiskCase {
    const char *name;
    qsizetype room;  // bytes the disk takes before it is full, counted from the header's end
};

void PrintTo(const DiskCase &c, std::ostream *os) { *os << c.name; }

class RunJournalDisk : public ::testing::TestWithParam<DiskCase> {};

// A full disk: a line goes in whole or not at all; the lines that could not
// be written wait, and go in, in order, once there is room again.
TEST_P(RunJournalDisk, LinesAreWholeAndNoneIsLost) {
    QTemporaryDir dir;
    TRunJournal journal(dir.filePath(QStringLiteral("j.csv")));
    TJournalEntry first = Entry(), second = Entry(), third = Entry();
    second.port = QStringLiteral("/dev/ttyUSB1");
    third.port = QStringLiteral("/dev/ttyUSB2");
    QString error;
    ASSERT_TRUE(journal.Append(first, &error));
    // Set after the first entry is in the file and before FillingDisk is used, since the counter
    // is shared by all its calls and runs down with each.
    room = GetParam().room;
    journal.SetWrite(FillingDisk);
    EXPECT_FALSE(journal.Append(second, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("j.csv"))) << error.toStdString();
    // The second entry is still waiting at this point. The third has to queue behind it, which is
    // why two are waiting afterwards and why the order is checked once there is room.
    EXPECT_FALSE(journal.Append(third, &error));
    EXPECT_EQ(journal.Waiting(), 2);
    QFile f(journal.Path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Whatever part of the second line reached the file before the error has to be taken out
    // again, or the next line would be joined to a torn one.
    EXPECT_EQ(f.readAll(), JournalHeader() + JournalCsvLine(first));  // nothing torn

    journal.SetWrite(nullptr);  // room again
    EXPECT_TRUE(journal.Flush(&error)) << error.toStdString();
    EXPECT_EQ(journal.Waiting(), 0);
    // The first readAll left the position at the end. The file was opened before the flush, so
    // reading the new lines through the same handle also shows that they were added to that file
    // and not to one put in its place.
    f.seek(0);
    EXPECT_EQ(f.readAll(), JournalHeader() + JournalCsvLine(first) + JournalCsvLine(second) + JournalCsvLine(third));
}

// With 0 the very first write fails and there is nothing to undo. With 30 the file gets 25
// characters of time, a comma and the first four of the port before the disk is full, and those
// must go again.
INSTANTIATE_TEST_SUITE_P(Full, RunJournalDisk,
                         ::testing::Values(DiskCase{"NoRoomAtAll", 0}, DiskCase{"RoomForHalfALine", 30},
                                           DiskCase{"RoomForAllButTheLineEnd", 73}));

// What a journal may be, checked without ever waiting for a reader.
TEST(RunJournal, OnlyARegularFileIsAJournal) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    // Opening a FIFO for writing blocks until someone reads from it. A check that simply tried to
    // open the file would hang the test here, so the kind of file has to be found out without
    // that.
    EXPECT_TRUE(JournalProblem(fifo).contains(QStringLiteral("not a regular file"))) << JournalProblem(fifo).toStdString();
    // With a reader the system would let a writer in: still refused.
    const int reader = ::open(fifo.toUtf8().constData(), O_RDONLY | O_NONBLOCK);
    // Opening the reading end with O_NONBLOCK succeeds at once even though there is no writer.
    // From here on an open for writing would succeed too, so a refusal can come only from the kind
    // of file.
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(JournalProblem(fifo).contains(QStringLiteral("not a regular file")));
    TRunJournal journal(fifo);
    QString error;
    EXPECT_FALSE(journal.Append(Entry(), &error));
    char byte;
    // read() gives 0 when no writer has the FIFO open and -1 when one has it open but sent
    // nothing. Either will do; a result of 1 would mean that a byte of the journal went into the
    // FIFO.
    EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written to it
    ::close(reader);
    // A character device accepts writes without complaint and would swallow the whole journal, so
    // it is refused like the FIFO.
    EXPECT_TRUE(JournalProblem(QStringLiteral("/dev/null")).contains(QStringLiteral("not a regular file")));
    EXPECT_TRUE(JournalProblem(dir.path()).contains(dir.path())) << JournalProblem(dir.path()).toStdString();
    // A file that does not exist yet is no problem, since the first append creates it.
    EXPECT_TRUE(JournalProblem(dir.filePath(QStringLiteral("new.csv"))).isEmpty());
}

// The name holds a lone 0xE9, which is not UTF-8. The journal has to turn the QString back into
// the very bytes it came from; writing the shown form or a replacement character would create a
// second file.
TEST(RunJournal, NameThatIsNotUtf8WritesThatVeryFile) {
    QTemporaryDir dir;
    const QByteArray bytes = QFile::encodeName(dir.path()) + "/runs\xe9.csv";
    TRunJournal journal(NameFromBytes(bytes));
    QString error;
    ASSERT_TRUE(journal.Append(Entry(), &error)) << error.toStdString();
    // stat() is asked with the raw bytes, because a lookup through Qt could go wrong in the same
    // way as the name under test.
    struct stat st {};
    ASSERT_EQ(::stat(bytes.constData(), &st), 0);
    EXPECT_EQ(qsizetype(st.st_size), (JournalHeader() + JournalCsvLine(Entry())).size());
    EXPECT_EQ(RawEntryCount(QFile::encodeName(dir.path())), 1);  // that one, no look-alike beside it
    ::unlink(bytes.constData());
}

// One run as the journal would record it, cut down to what decides which board it belongs to and
// how that board is counted.
struct ShiftRun {
    const char *port;
    int attempt;
    int status;
    const char *ending;
    const char *board = "";  // empty: a line written before runs named their board
};

// A sequence of runs in the order they ended, and the number of boards the shift should hold as
// passed, failed and cancelled after the last of them.
struct ShiftCase {
    const char *name;
    std::vector<ShiftRun> runs;
    int passed, failed, cancelled;
};

void PrintTo(const ShiftCase &c, std::ostream *os) { *os << c.name; }

class GangShiftCounts : public ::testing::TestWithParam<ShiftCase> {};

// Feeds the runs to the shift one by one, a minute apart, and compares the three counts. The by-id
// name is cleared because Entry() gives the same one to each run, and here the port has to tell
// the rows apart.
TEST_P(GangShiftCounts, CountsBoardsNotRuns) {
    TGangShift shift;
    QDateTime when(QDate(2026, 12, 15), QTime(8, 0));
    for (const ShiftRun &r : GetParam().runs) {
        TJournalEntry e = Entry();
        // Moves the shared clock on and gives the entry the new time, so the first run is at
        // 08:01, the second at 08:02 and so on.
        e.when = when = when.addSecs(60);
        e.port = QString::fromLatin1(r.port);
        e.byId.clear();
        e.attempt = r.attempt;
        e.status = r.status;
        e.ending = QString::fromLatin1(r.ending);
        e.board = QString::fromLatin1(r.board);
        shift.Add(e);
    }
    const int passed = GetParam().passed, failed = GetParam().failed;
    EXPECT_EQ(shift.Passed(), passed);
    EXPECT_EQ(shift.Failed(), failed);
    EXPECT_EQ(shift.Cancelled(), GetParam().cancelled);
    // The yield is passed boards over passed and failed ones, with -1 when there are neither.
    // Cancelled boards do not count: 1 passed, 1 failed and 2 cancelled give 0.5.
    EXPECT_DOUBLE_EQ(shift.Yield(), passed + failed == 0 ? -1.0 : double(passed) / (passed + failed));
}

const char kPass[] = "success download", kSum[] = "ERROR : Check Sum", kTerm[] = "cancelled by SIGTERM";

// Without a board name, a higher attempt on the same port replaces that board's result, and
// attempt 1 begins a new board. With a name, only the name decides: attempt 2 under b2 does not
// touch b1. Statuses 129, 130, 131 and 143 are 128 plus the signals 1, 2, 3 and 15 and count as
// cancels, while 137, signal 9, is a failure. Statuses 11 and 12 add no board at all.
INSTANTIATE_TEST_SUITE_P(
    Boards, GangShiftCounts,
    ::testing::Values(
        ShiftCase{"RetriedToAPassIsOnePassedBoard", {{"p1", 1, 6, kSum}, {"p1", 2, 0, kPass}}, 1, 0, 0},
        ShiftCase{"RetriedAndStillFailingIsOneFailedBoard", {{"p1", 1, 6, kSum}, {"p1", 2, 6, kSum}}, 0, 1, 0},
        ShiftCase{"NextBoardOnThePortCountsAgain", {{"p1", 1, 6, kSum}, {"p1", 1, 0, kPass}}, 1, 1, 0},
        ShiftCase{"PortsAreBoardsOfTheirOwn", {{"p1", 1, 0, kPass}, {"p2", 1, 6, kSum}, {"p1", 2, 0, kPass}}, 1, 1, 0},
        ShiftCase{"SignalStatusesAreCancels",
                  {{"p1", 1, 143, kTerm}, {"p2", 1, 130, "cancelled by SIGINT"}, {"p3", 1, 129, "cancelled by SIGHUP"},
                   {"p4", 1, 131, "cancelled by SIGQUIT"}},
                  0, 0, 4},
        // The board was never touched: no number, no run of its own yet.
        ShiftCase{"RunWithoutANumberIsNoBoard",
                  {{"p1", 1, 12, "ERROR : Serial Number Store"}, {"p1", 2, 0, kPass},
                   {"p2", 1, 11, "ERROR : Serial Numbers Used Up"}},
                  1, 0, 0},
        ShiftCase{"KilledIsNoCancel", {{"p1", 1, 137, "ended by signal 9"}}, 0, 1, 0},
        ShiftCase{"StatusZeroWithoutSuccessFails", {{"p1", 1, 0, "ended with status 0 and no report"}}, 0, 1, 0},
        // Runs that name their board: a board is one plugging, whatever the port and the attempt.
        ShiftCase{"ReplugIsTheNextBoardWhateverItsAttempt",
                  {{"p1", 1, 0, kPass, "b1"}, {"p1", 2, 8, "hangup", "b2"}}, 1, 1, 0},
        ShiftCase{"NotStartedThenPassedIsABoardOfItsOwn",
                  {{"p1", 1, 0, kPass, "b1"}, {"p1", 1, 12, "ERROR : Serial Number Store", "b2"}, {"p1", 2, 0, kPass, "b2"}},
                  2, 0, 0},
        ShiftCase{"RetryReplacesOnlyItsOwnBoard",
                  {{"p1", 1, 6, kSum, "b1"}, {"p2", 1, 6, kSum, "b2"}, {"p1", 2, 0, kPass, "b1"}}, 1, 1, 0},
        ShiftCase{"CancelledBoardsAreOutsideTheYield",
                  {{"p1", 1, 0, kPass, "b1"}, {"p2", 1, 143, kTerm, "b2"}, {"p3", 1, 6, kSum, "b3"},
                   {"p4", 1, 130, "cancelled by SIGINT", "b4"}},
                  1, 1, 2}));

TEST(GangShift, YieldRateAndFailuresByEndingAndPort) {
    TGangShift shift;
    const QDateTime start(QDate(2026, 12, 15), QTime(8, 0));
    QList<TJournalEntry> runs;
    // Four boards at 08:15, 08:30, 08:45 and 09:00, alternating between two ports. The last one,
    // on ttyUSB1, fails, so there is one failure to find by ending and by port.
    for (int i = 0; i < 4; ++i) {
        TJournalEntry e = Entry();
        e.byId.clear();
        e.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 2);
        e.when = start.addSecs(900 * (i + 1));
        e.seconds = 30;
        e.status = i == 3 ? 6 : 0;
        e.ending = i == 3 ? QString::fromLatin1(kSum) : QString::fromLatin1(kPass);
        runs << e;
    }
    shift.AddJournal(runs, start.addSecs(3600));
    EXPECT_DOUBLE_EQ(shift.Yield(), 0.75);
    // The rate counts from the start of the first run, which is its time less its 30 seconds:
    // 08:14:30. Asked exactly one hour after that, four boards make 4.0 an hour, the failed one
    // included.
    EXPECT_NEAR(shift.BoardsPerHour(start.addSecs(900 - 30 + 3600)), 4.0, 1e-9);
    EXPECT_EQ(shift.FailuresByEnding(), (QMap<QString, int>{{QString::fromLatin1(kSum), 1}}));
    EXPECT_EQ(shift.FailuresByPort(), (QMap<QString, int>{{QStringLiteral("/dev/ttyUSB1"), 1}}));

    TGangShift after;  // the journal's last run was before a break: a new shift
    // The last run was at start plus 3600 seconds. Asked one second more than the break after
    // that, the journal's runs belong to an earlier shift and none is taken over.
    after.AddJournal(runs, start.addSecs(3600 + TGangShift::kBreakSeconds + 1));
    EXPECT_EQ(after.Passed(), 0);
    EXPECT_DOUBLE_EQ(after.Yield(), -1);
}

// The chart's bars: failures by the worker's reason, told by the ending's
// status and text together, so one text of two endings makes two bars.
TEST(GangShift, FailuresByReasonTellEndingsThatShareATextApart) {
    TGangShift shift;
    const QDateTime start(QDate(2026, 12, 15), QTime(8, 0));
    // Eight runs, six of them failures. The two Serial Check runs share a text and differ in
    // status; the two checksum failures share a status and differ in the prefix. The cancelled and
    // the passed run must not make a bar.
    const struct {
        int status;
        const char *ending;
    } runs[] = {{3, "ERROR : Serial Check"},      {9, "ERROR : Serial Check"}, {5, "Invalid Protocolo"},
                {5, "Invalid Protocolo"},         {6, kSum},                   {6, "not flashed: ERROR : Check Sum"},
                {143, kTerm},                     {0, kPass}};
    int i = 0;
    for (const auto &r : runs) {
        TJournalEntry e = Entry();
        e.byId.clear();
        // The counter goes up here, before the time below uses it, so the first run is b1 at 60
        // seconds. A name for each run makes each a board of its own; otherwise they would be
        // taken for boards on one port.
        e.board = QStringLiteral("b%1").arg(++i);
        e.when = start.addSecs(60 * i);
        e.status = r.status;
        e.ending = QString::fromLatin1(r.ending);
        shift.Add(e);
    }
    EXPECT_EQ(shift.FailuresByReason(), (QMap<QString, int>{{QStringLiteral("image or simple.dat unreadable"), 1},
                                                            {QStringLiteral("upload error"), 1},
                                                            {QStringLiteral("wrong reply from the loader"), 2},
                                                            {QStringLiteral("checksum mismatch"), 1},
                                                            {QStringLiteral("not flashed: checksum mismatch"), 1}}));
    // Counted by text alone, statuses 3 and 9 fall together into one entry of 2. That is the
    // difference between this count and the one by reason.
    EXPECT_EQ(shift.FailuresByEnding().value(QStringLiteral("ERROR : Serial Check")), 2);
}

// simple.dat and its image, checked as a run would read them.
struct FolderCase {
    const char *name;
    const char *config;  // nullptr: no simple.dat; "FIFO": a FIFO in its place
    qsizetype imageSize;  // -1: no image
    const char *problem;  // empty: the folder is right
};

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

class GangFolderCheck : public ::testing::TestWithParam<FolderCase> {};

// Builds a job folder for the case, runs the check on it and compares the problem it reports. For
// a correct folder it also compares the image's name, size and SHA-256 with what was written.
TEST_P(GangFolderCheck, SaysWhatIsWrong) {
    const FolderCase &c = GetParam();
    QTemporaryDir dir;
    // The size -1 stands for no image and is not a valid length, so it is raised to 0 here; the
    // test on the next line then keeps the file from being made.
    const QByteArray image(std::max<qsizetype>(0, c.imageSize), '\x5a');
    if (c.imageSize >= 0) {
        // The file lives only in this block: its destructor flushes and closes it, so the check
        // below sees all its bytes.
        QFile f(dir.filePath(QStringLiteral("fw.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    if (c.config && QByteArray(c.config) == "FIFO") {
        // Opening a FIFO for reading would wait for a writer that does not come. The check has to
        // look at the kind of file first, or this case hangs.
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("simple.dat"))).constData(), 0600), 0);
    } else if (c.config) {
        QFile f(dir.filePath(QStringLiteral("simple.dat")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.config);
    }
    const TJobFolder job = CheckJobFolder(dir.path());
    EXPECT_TRUE(job.problem.contains(QString::fromLatin1(c.problem))) << job.problem.toStdString();
    // Each string contains the empty one, so the line above proves nothing for a correct folder.
    // This one demands that a problem is reported exactly when one is expected.
    EXPECT_EQ(job.problem.isEmpty(), QByteArray(c.problem).isEmpty()) << job.problem.toStdString();
    if (job.problem.isEmpty()) {
        EXPECT_EQ(job.imageName, QStringLiteral("fw.bin"));
        EXPECT_EQ(job.size, 983040);
        EXPECT_EQ(job.sha256, QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    }
}

// In the correct folder the image name ends at the first line break, CR included, and the second
// line is ignored. The sizes 983039 and 983041 miss the required one by a single byte on either
// side, so the size must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Folders, GangFolderCheck,
    ::testing::Values(FolderCase{"Right", "fw.bin\r\nnotes\r\n", 983040, ""},
                      FolderCase{"NoSimpleDat", nullptr, 983040, "cannot open ./simple.dat"},
                      FolderCase{"SimpleDatAFifo", "FIFO", 983040, "./simple.dat is a FIFO, not a regular file"},
                      // As a run: the name is "./", the folder itself.
                      FolderCase{"NamesNothing", "\r\n", 983040, "cannot open ./: Is a directory"},
                      FolderCase{"ImageMissing", "fw.bin\n", -1, "cannot open ./fw.bin"},
                      FolderCase{"ImageShort", "fw.bin\n", 983039, "./fw.bin is 983039 bytes, not 983040"},
                      FolderCase{"ImageLong", "fw.bin\n", 983041, "./fw.bin is 983041 bytes, not 983040"}));

// A missing folder has to be named in the problem. The second half makes a folder whose name ends
// in the byte 0xFF with system calls on raw bytes, and the check must reach the files in it
// through the converted name.
TEST(GangFolder, MissingFolderAndNameThatIsNotUtf8) {
    QTemporaryDir dir;
    EXPECT_TRUE(CheckJobFolder(dir.filePath(QStringLiteral("gone"))).problem.contains(QStringLiteral("gone")));
    const QByteArray folder = QFile::encodeName(dir.path()) + "/job\xff";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const int fd = ::open((folder + "/simple.dat").constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "fw.bin\n", 7), 7);
    ::close(fd);
    const int image = ::open((folder + "/fw.bin").constData(), O_WRONLY | O_CREAT, 0600);
    // ftruncate() stretches the empty file to the required size with zero bytes, which is enough
    // here because the content is not compared.
    ASSERT_EQ(::ftruncate(image, 983040), 0);
    ::close(image);
    const TJobFolder job = CheckJobFolder(NameFromBytes(folder));
    EXPECT_TRUE(job.problem.isEmpty()) << job.problem.toStdString();
    // The checks on the job are EXPECTs, so the folder is cleared away even when they fail.
    RemoveRawFolder(folder);
}

// A folder of links such as a test rig or a udev rule makes.
class GangDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("links")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("links/sub")));
        Touch(QStringLiteral("devA"));
        Touch(QStringLiteral("devB"));
    }
    // Opening for writing creates the file empty. A failed ASSERT leaves just this helper, not the
    // test that called it.
    void Touch(const QString &name) {
        QFile f(dir_.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The target need not exist, which is how a test gets a dangling link.
    void Link(const QString &target, const QString &name) {
        ASSERT_TRUE(QFile::link(dir_.filePath(target), dir_.filePath(QStringLiteral("links/") + name)));
    }
    // Accepts each path as a device. Handed to MatchDevices it replaces the default check for
    // serial devices, which would turn down the plain files used here.
    static bool Any(const QString &) { return true; }
    // Gives the matches in the order MatchDevices returned them, relative to the temporary folder,
    // whose name changes from run to run.
    QStringList Paths(const QStringList &globs) {
        QStringList paths;
        for (const TGangDevice &d : MatchDevices(globs, Any))
            paths << QDir(dir_.path()).relativeFilePath(d.path);
        return paths;
    }
    QString Glob(const QString &pattern) { return dir_.filePath(pattern); }
    QTemporaryDir dir_;
};

// The pattern matches four names: two good links, one dangling link and the folder sub. Two rows
// remain, sorted by name although loader2 was made first.
TEST_F(GangDevicesTest, LinksAreRowsByTheirOwnNameDanglingOnesAndFoldersAreNot) {
    Link(QStringLiteral("devB"), QStringLiteral("loader2"));
    Link(QStringLiteral("devA"), QStringLiteral("loader1"));
    Link(QStringLiteral("gone"), QStringLiteral("loader3"));
    const QList<TGangDevice> found = MatchDevices({Glob(QStringLiteral("links/*"))}, Any);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].path, dir_.filePath(QStringLiteral("links/loader1")));
    // The target is compared with the canonical path because the temporary folder may itself be
    // reached through a link.
    EXPECT_EQ(found[0].target, QFileInfo(dir_.filePath(QStringLiteral("devA"))).canonicalFilePath());
    EXPECT_EQ(found[0].Name(), found[0].path);  // no by-id name: the path
    EXPECT_EQ(found[1].path, dir_.filePath(QStringLiteral("links/loader2")));
}

// The file devA is matched twice, once through its link and once directly. It keeps the name under
// which it was found first, so swapping the patterns changes the row from links/stable-name to
// devA.
TEST_F(GangDevicesTest, OneDeviceIsOneRowUnderItsFirstMatch) {
    Link(QStringLiteral("devA"), QStringLiteral("stable-name"));
    EXPECT_EQ(Paths({Glob(QStringLiteral("links/*")), Glob(QStringLiteral("dev*"))}),
              (QStringList{QStringLiteral("links/stable-name"), QStringLiteral("devB")}));
    EXPECT_EQ(Paths({Glob(QStringLiteral("devA")), Glob(QStringLiteral("links/*"))}),
              QStringList{QStringLiteral("devA")});
}

TEST_F(GangDevicesTest, PatternsMatchTheLastPartOnly) {
    Link(QStringLiteral("devA"), QStringLiteral("usb-FTDI_1"));
    Link(QStringLiteral("devB"), QStringLiteral("usb-Prolific_1"));
    EXPECT_EQ(Paths({Glob(QStringLiteral("links/usb-FTDI*"))}), QStringList{QStringLiteral("links/usb-FTDI_1")});
    // Four question marks fit FTDI but not Prolific, and [0-9] fits the digit at the end, so the
    // usual shell wildcards are covered besides the star.
    EXPECT_EQ(Paths({Glob(QStringLiteral("links/usb-????_[0-9]"))}),
              QStringList{QStringLiteral("links/usb-FTDI_1")});
    // A pattern in a folder that does not exist matches nothing and is not an error.
    EXPECT_TRUE(Paths({Glob(QStringLiteral("nowhere/*"))}).isEmpty());
}

TEST_F(GangDevicesTest, LinkWhoseNameIsNotUtf8IsARowUnderItsBytes) {
    const QByteArray name = QFile::encodeName(dir_.filePath(QStringLiteral("links/"))) + "loader\xb5";
    // The link is made with symlink() on raw bytes, since QFile::link would have to encode the
    // name from a QString.
    ASSERT_EQ(::symlink(QFile::encodeName(dir_.filePath(QStringLiteral("devA"))).constData(), name.constData()), 0);
    const QList<TGangDevice> found = MatchDevices({Glob(QStringLiteral("links/loader*"))}, Any);
    ASSERT_EQ(found.size(), 1);
    // The QString in the row has to turn back into the same bytes, or the device could be listed
    // but not opened.
    EXPECT_EQ(NameBytes(found[0].path), name);
    EXPECT_EQ(found[0].target, QFileInfo(dir_.filePath(QStringLiteral("devA"))).canonicalFilePath());
    ::unlink(name.constData());
}

// Only serial devices are rows: a regular file or /dev/null matched by a
// pattern is none, a pseudo-terminal's own node is one.
TEST_F(GangDevicesTest, SerialDevicesOnlyThePseudoTerminalsNodeIncluded) {
    // A pseudo-terminal serves as a serial device that needs no hardware. Its other end can be
    // opened only after unlockpt(), so the setup has to be complete before anything is matched.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString pts = QString::fromLatin1(::ptsname(master));
    Link(QStringLiteral("devA"), QStringLiteral("file"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dir_.filePath(QStringLiteral("links/null"))));
    ASSERT_TRUE(QFile::link(pts, dir_.filePath(QStringLiteral("links/pty"))));
    QStringList paths;
    // No check is passed here, so the default one decides. Of the file, the link to /dev/null, the
    // folder sub and the terminal, only the terminal is left.
    for (const TGangDevice &d : MatchDevices({Glob(QStringLiteral("links/*"))}))
        paths << QFileInfo(d.path).fileName();
    EXPECT_EQ(paths, QStringList{QStringLiteral("pty")});

    // The device node itself, as /dev/ttyUSB* and /dev/ttyACM* match it.
    QStringList nodes;
    for (const TGangDevice &d : MatchDevices({QStringLiteral("/dev/pts/*")}))
        nodes << d.path;
    // Other terminals may be open on the machine, so the list is searched for this one and not
    // compared as a whole.
    EXPECT_TRUE(nodes.contains(pts)) << nodes.join(' ').toStdString();
    ::close(master);
}

// A device plugged again is another node, even at the same path and number:
// a pseudo-terminal given the same name again, a file put in another's place.
// Its own reads and writes leave it the same node.
TEST_F(GangDevicesTest, NodeMadeAnewIsToldFromTheOldAtTheSamePath) {
    // Gives the identity of the one device matched, or an empty string when the match is not
    // exactly one. This helper uses the default check for serial devices; fileNode below accepts
    // plain files.
    const auto nodeOf = [](const QString &glob) {
        const QList<TGangDevice> found = MatchDevices({glob});
        return found.size() == 1 ? found[0].node : QString();
    };
    const auto fileNode = [&] {
        const QList<TGangDevice> found = MatchDevices({Glob(QStringLiteral("devA"))}, Any);
        return found.size() == 1 ? found[0].node : QString();
    };
    const QString file = fileNode();
    QFile a(dir_.filePath(QStringLiteral("devA")));
    // Appending changes the file's size and modification time but not which file it is, so the
    // node's identity may not depend on those.
    ASSERT_TRUE(a.open(QIODevice::WriteOnly | QIODevice::Append));
    a.write("chatter");
    a.close();
    EXPECT_EQ(fileNode(), file);
    Touch(QStringLiteral("devA.new"));
    // The rename puts a different file at the same path, which is what a path alone cannot show.
    ASSERT_EQ(::rename(QFile::encodeName(dir_.filePath(QStringLiteral("devA.new"))).constData(),
                       QFile::encodeName(dir_.filePath(QStringLiteral("devA"))).constData()),
              0);
    EXPECT_NE(fileNode(), file);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString pts = QString::fromLatin1(::ptsname(master));
    const QString before = nodeOf(pts);
    // An empty value would mean that the terminal was not found, and then the comparison at the
    // end would prove nothing.
    ASSERT_FALSE(before.isEmpty());
    const int slave = ::open(pts.toLatin1().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Sending data through the terminal touches its node as a talking board would. The identity
    // must stay the same, or a row would take its own board for a new one.
    ASSERT_EQ(::write(slave, "boot\r\n", 6), 6);
    ::close(slave);
    EXPECT_EQ(nodeOf(pts), before);
    struct stat old {};
    // The node's time has to be read now, since the node disappears when the master is closed.
    ASSERT_EQ(::stat(pts.toLatin1().constData(), &old), 0);
    ::close(master);
    // A node's time comes from the system's coarse clock, which the kernel
    // may hold at the last fine time it handed out: one made anew before that
    // clock passes the old node's time would carry it. A board re-plugged
    // never comes back that fast; the test waits until it has passed, as the
    // board would.
    const auto passed = [&old] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Strictly later, because a new node made at the very same clock value would carry the
        // same time as the old one.
        return now.tv_sec > old.st_ctim.tv_sec ||
               (now.tv_sec == old.st_ctim.tv_sec && now.tv_nsec > old.st_ctim.tv_nsec);
    };
    while (!passed())
        QThread::msleep(1);
    // The freed number comes back to the next one; any other taken meanwhile is held, then let go.
    QList<int> others;
    master = -1;
    // Eight tries are allowed for getting the old number back. A terminal with another number
    // stays open meanwhile, because after closing it the system could hand out that same number
    // again.
    for (int i = 0; i < 8 && master < 0; ++i) {
        const int next = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(next, 0);
        ::unlockpt(next);
        if (QString::fromLatin1(::ptsname(next)) == pts)
            master = next;
        else
            others << next;
    }
    for (int fd : others)
        ::close(fd);
    // Another program on the machine may take the freed number first: nothing to compare then.
    if (master < 0)
        GTEST_SKIP() << "the pseudo-terminal " << pts.toStdString() << " went to another program";
    // Path and number are the same as before, so the difference has to come from the node itself.
    EXPECT_NE(nodeOf(pts), before);
    ::close(master);
}

}  // namespace

// ------------------------------------------------- a failure in a worker's words

struct ReasonCase {
    const char *name;
    int status;
    const char *ending;
    // What the loader sent in place of the expected reply, and the step it came after. An empty
    // one means that nothing is known about it.
    TWrongReply reply;
    // How long the loader had been silent when the run ended. It matters to the runs ended by the
    // time limit: 60 gives "no answer for 60 s", 0 gives "over the time limit".
    int silentSeconds;
    const char *reason;
};

void PrintTo(const ReasonCase &c, std::ostream *os) { *os << c.name; }

class WorkerReasons : public ::testing::TestWithParam<ReasonCase> {};

// Goes the way a row does: the status, text and reply are first matched to an ending, and that
// ending is then put into words.
TEST_P(WorkerReasons, SayWhatWentWrong) {
    const ReasonCase &c = GetParam();
    EXPECT_EQ(WorkerReason(RowEndingOf(c.status, QString::fromLatin1(c.ending), c.reply), c.silentSeconds),
              QString::fromLatin1(c.reason));
}

using TStep = TWrongReply::TStep;

// Status and text decide together: ERROR : Serial Check is an unreadable image under 3 and an
// upload error under 9. A wrong reply is quoted up to its first unprintable byte, so S followed by
// a zero byte shows as "S...". The prefix "not flashed: " is kept and the rest worded as usual;
// without its space it is not recognized, and the text is shown unchanged.
INSTANTIATE_TEST_SUITE_P(
    Endings, WorkerReasons,
    ::testing::Values(
        ReasonCase{"Checksum", 6, "ERROR : Check Sum", {TStep::Checksum, 0, "1A2B", std::string("\x2c\x1a\0\0", 4)}, 0,
                   "checksum mismatch"},
        ReasonCase{"FlashWrite", 7, "upload failure (flash write error", {TStep::End, 0, "END ", "ERR "}, 0,
                   "flash write error"},
        ReasonCase{"LineDropped", 8, "hangup", {}, 0, "line dropped"},
        ReasonCase{"WrongReply", 5, "Invalid Protocolo", {TStep::Daco, 0, "REDY", "STOK"}, 0,
                   "wrong reply from the loader (STOK after DACO)"},
        ReasonCase{"WrongReplyToNono", 5, "Invalid Protocolo", {TStep::Nono, 0, "STPG or STDA", "XXXX"}, 0,
                   "wrong reply from the loader (XXXX after NONO)"},
        ReasonCase{"WrongReplyThatDoesNotPrint", 5, "Invalid Protocolo",
                   {TStep::Nono, 0, "STPG or STDA", std::string("S\0\x1b\xff", 4)}, 0,
                   "wrong reply from the loader (S... after NONO)"},
        ReasonCase{"ReplyLost", 5, "Invalid Protocolo", {TStep::Block, 3, "0123", {}}, 0,
                   "wrong reply from the loader"},
        ReasonCase{"WrongReplyUntold", 5, "Invalid Protocolo", {}, 0, "wrong reply from the loader"},
        ReasonCase{"SilentTillTheLimit", 10, "--timeout ran out", {}, 60, "no answer for 60 s"},
        ReasonCase{"TalkingTillTheLimit", 10, "--timeout ran out", {}, 0, "over the time limit"},
        ReasonCase{"Port", 4, "ERROR : COM Port", {}, 0, "port would not open"},
        ReasonCase{"ImageUnreadable", 3, "ERROR : Serial Check", {}, 0, "image or simple.dat unreadable"},
        ReasonCase{"AnyOtherFailure", 9, "ERROR : Serial Check", {}, 0, "upload error"},
        ReasonCase{"CompressedSize", 3, "ERROR : Compressed Size 2100001", {}, 0, "image of the wrong size"},
        ReasonCase{"ImageChanged", 13, "ERROR : Image Changed", {}, 0, "not the image shown"},
        ReasonCase{"NeverEnded", 16, "never ended: the board may be half flashed", {}, 0,
                   "never ended, may be half flashed"},
        ReasonCase{"Killed", 137, "ended by signal 9", {}, 0, "the run was killed (signal 9)"},
        ReasonCase{"CouldNotStart", 127, "cannot start the run: /opt/upload: No such file or directory", {}, 0,
                   "the run could not start"},
        ReasonCase{"CouldNotEnterTheFolder", 127, "ended with status 127 and no report", {}, 0,
                   "the run could not start"},
        ReasonCase{"NoReport", 0, "ended with status 0 and no report", {}, 0, "the run ended without saying how"},
        // A board that got a number and no block says so before the run's own reason.
        ReasonCase{"NotFlashed", 6, "not flashed: ERROR : Check Sum", {}, 0, "not flashed: checksum mismatch"},
        ReasonCase{"NotFlashedPort", 4, "not flashed: ERROR : COM Port", {}, 0, "not flashed: port would not open"},
        ReasonCase{"NotFlashedLineDropped", 8, "not flashed: hangup", {}, 0, "not flashed: line dropped"},
        ReasonCase{"NotFlashedSilent", 10, "not flashed: --timeout ran out", {}, 30, "not flashed: no answer for 30 s"},
        // Not of the table: shown as the record has it.
        ReasonCase{"NotOfTheTable", 6, "not flashed:ERROR : Check Sum", {}, 0, "not flashed:ERROR : Check Sum"}),
    [](const auto &info) { return std::string(info.param.name); });

// What a run's record says of its ending: a board that got a number but no
// block of its image is on record as not flashed, whatever ended the run.
TEST(RecordedEnding, SaysNotFlashedOnlyOfANumberOnNoBoard) {
    // The prefix needs three things together: a number was taken, no block was sent, and the
    // status is not 0. Each of the cases without a prefix breaks one of them, and the cancelled
    // run shows that a signal status counts like a failure.
    const struct {
        const char *name;
        int status;
        bool numberTaken, blockSent;
        const char *recorded;
    } cases[] = {
        {"port with a number", 4, true, false, "not flashed: ERROR : COM Port"},
        {"port without a number", 4, false, false, "ERROR : COM Port"},
        {"failed after a block", 4, true, true, "ERROR : COM Port"},
        {"cancel before a block", 143, true, false, "not flashed: ERROR : COM Port"},
        {"passed", 0, true, false, "ERROR : COM Port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString recorded = RecordedEnding(QStringLiteral("ERROR : COM Port"), c.status, c.numberTaken, c.blockSent);
        EXPECT_EQ(recorded, QLatin1String(c.recorded));
        // Starts as true so that OwnEnding has to set it to false for a record without the prefix;
        // leaving it untouched would fail.
        bool notFlashed = true;
        EXPECT_EQ(OwnEnding(recorded, &notFlashed), QStringLiteral("ERROR : COM Port"));
        EXPECT_EQ(notFlashed, recorded != QStringLiteral("ERROR : COM Port"));
    }
}

// Every bar of the failure chart is named in the rows' words, the longer ones
// in fewer, short enough for the bar; a board not flashed fails of the same
// cause as one that was.
TEST(FailureChart, EveryBarIsNamedInAFewWords) {
    // Details that would split or stretch a bar's name are dropped, such as the reply in brackets,
    // while short ones like "60 s" or "signal 9" stay. A reason with no short form of its own is
    // cut and ends in an ellipsis, as the last case shows.
    const struct {
        const char *reason, *label;
    } cases[] = {
        {"checksum mismatch", "checksum mismatch"},
        {"flash write error", "flash write error"},
        {"line dropped", "line dropped"},
        {"no answer for 60 s", "no answer for 60 s"},
        {"wrong reply from the loader (STOK after DACO)", "wrong loader reply"},
        {"wrong reply from the loader", "wrong loader reply"},
        {"never ended, may be half flashed", "never ended"},
        {"port would not open", "port won't open"},
        {"not flashed: port would not open", "port won't open"},
        {"not flashed: line dropped", "line dropped"},
        {"image or simple.dat unreadable", "image unreadable"},
        {"number's place in the image not blank", "number place used"},
        {"image of the wrong size", "wrong image size"},
        {"the run could not start", "could not start"},
        {"the run ended without saying how", "ended unreported"},
        {"the run was killed (signal 9)", "killed (signal 9)"},
        {"over the time limit", "over time limit"},
        {"the run's events are of version 9; this view reads version 2", "the run's events are of…"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        const QString label = TFailureChart::ChartReason(QString::fromUtf8(c.reason));
        EXPECT_EQ(label, QString::fromUtf8(c.label));
        // size() counts the QString's characters, so the ellipsis is one here although it takes
        // three bytes in the source.
        EXPECT_LE(label.size(), TFailureChart::kChartLabelChars);
    }
}

// An ending is the table's by its status and its text together: the same
// text under another status is not that ending, and a run's outcome follows.
TEST(RowEndings, AreTheTablesByStatusAndText) {
    // Near misses stand beside the real endings: the success text under status 6, the Compressed
    // Size text without its number, and signal 15 under 137, which is 128 plus 9. Each gives None
    // and a failed run. Under 143, 128 plus 15, the same signal text is a known ending and the run
    // counts as cancelled.
    const struct {
        int status;
        const char *text;
        TEnding ending;
        TGangRun::TState state;
    } cases[] = {
        {0, "success download", TEnding::Success, TGangRun::Passed},
        {6, "success download", TEnding::None, TGangRun::Failed},
        {0, "ended with status 0 and no report", TEnding::None, TGangRun::Failed},
        {3, "ERROR : Serial Check", TEnding::ImageUnreadable, TGangRun::Failed},
        {9, "ERROR : Serial Check", TEnding::SerialCheck, TGangRun::Failed},
        {3, "ERROR : Compressed Size 2100001", TEnding::CompressedSize, TGangRun::Failed},
        {3, "ERROR : Compressed Size", TEnding::None, TGangRun::Failed},
        {137, "ended by signal 9", TEnding::ChildKilled, TGangRun::Failed},
        {137, "ended by signal 15", TEnding::None, TGangRun::Failed},
        {143, "ended by signal 15", TEnding::ChildKilled, TGangRun::Cancelled},
        {143, "cancelled by SIGTERM", TEnding::SigTerm, TGangRun::Cancelled},
        {12, "ERROR : Serial Number Store", TEnding::SerialStore, TGangRun::NotStarted},
        {11, "ERROR : Serial Numbers Used Up", TEnding::SerialsUsedUp, TGangRun::NotStarted},
        {127, "cannot start the run: /opt/upload: No such file or directory", TEnding::ChildCannotStart,
         TGangRun::Failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.text);
        const TRowEnding ending = RowEndingOf(c.status, QString::fromLatin1(c.text));
        EXPECT_EQ(ending.ending, c.ending);
        // The state is worked out from the ending just found, so a success text under the wrong
        // status cannot pass the run.
        EXPECT_EQ(StateOfRun(ending), c.state);
    }
}

// ------------------------------------------------- the command line of a run

// Every row's run is the unattended run with its event stream; the cadence is
// passed on only when it is not the one loaders have always been answered at.
TEST(GangRunArguments, PassesOnlyACadenceOtherThanTheDefault) {
    const QStringList base{QStringLiteral("--batch"), QStringLiteral("--events")};
    // Neither 0 nor 100 adds an argument, so 100 is the cadence a run uses when told nothing. The
    // value 99, right beside it, is passed on, which shows that the comparison is exact.
    const struct {
        int pollMs;
        QStringList expected;
    } cases[] = {
        {0, base},
        {100, base},
        {1, base + QStringList{QStringLiteral("--poll-ms"), QStringLiteral("1")}},
        {99, base + QStringList{QStringLiteral("--poll-ms"), QStringLiteral("99")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GangRunArguments(c.pollMs), c.expected) << c.pollMs;
}

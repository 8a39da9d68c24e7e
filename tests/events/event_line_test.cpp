// The event stream's lines as the plain writer makes them, held byte for
// byte to what the stream has always been: Qt's compact JSON of the same
// values, the characters that end a line to some readers escaped. Every
// event, the texts (well-formed or not), the numbers, the keys' order, and
// the gang view's objects of the same events.
#include "EventFormat.h"
#include "EventLine.h"
#include "RunTypes.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>

namespace {

// The stream as it was written with Qt: QJsonDocument's compact form, then
// U+0080..U+009F (C2 80..C2 9F) and U+2028/U+2029 (E2 80 A8/A9) as \uNNNN.
std::string QtLine(const QJsonObject &event) {
    // Qt's compact form escapes quotes, backslashes and the controls below U+0020 itself, but
    // leaves C1 controls and the two separators as raw UTF-8, so the loop below has only those
    // left to rewrite.
    const QByteArray json = QJsonDocument(event).toJson(QJsonDocument::Compact);
    QByteArray line;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        // Past the end of the text the look-ahead reads as 0, which lies in none of the ranges
        // tested below, so the last bytes need no bounds check of their own.
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        const auto third = i + 2 < json.size() ? static_cast<unsigned char>(json[i + 2]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            line += QStringLiteral("\\u%1").arg(next, 4, 16, QLatin1Char('0')).toLatin1();
            // Skips the continuation byte already used; the loop's own increment passes the lead
            // byte.
            i += 1;
        } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            line += QStringLiteral("\\u%1").arg(0x2000 + third - 0x80, 4, 16, QLatin1Char('0')).toLatin1();
            i += 2;
        } else {
            // Copying byte by byte cannot split or mistake a character, because C2 and E2 only
            // ever begin one in UTF-8 and never occur as continuation bytes.
            line += char(byte);
        }
    }
    return (line + '\n').toStdString();
}

// Decodes with Qt, so the expected side takes Qt's own view of malformed bytes. The explicit
// length keeps zero bytes inside the text instead of ending it there.
QString Q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// A run's end on a wrong answer, for the table below. Arguments that carry nothing leave their
// keys out of the line: block 0 gives no "block", an empty got gives neither "got" nor "got_hex",
// and an empty detail gives no "detail".
TRunEnd WrongReplyEnd(TWrongReply::TStep step, int block, const char *expected, std::string got, std::string detail) {
    TRunEnd end;
    end.ending = TEnding::Protocol;
    end.detail = std::move(detail);
    // Filled by position, so the order here has to follow the member order of TWrongReply.
    end.reply = {step, block, expected, std::move(got)};
    return end;
}

// ------------------------------------------------------------ every event

// An event as the run writes it, and the same values as a Qt object, named
// as the stream names them.
struct EventCase {
    // Also becomes part of the test's name through the generator at the end of the table, so it
    // must be unique there and hold nothing but letters and digits.
    const char *name;
    EventLine::TEvent event;
    // The order in which a case lists its keys does not matter, since QJsonObject keeps them
    // sorted; "event" is written first in the table but "device" comes before it in the line of a
    // start event.
    QJsonObject qt;
};

// Found by GoogleTest through the type's namespace; without it a failure would dump the
// parameter's raw bytes.
void PrintTo(const EventCase &c, std::ostream *os) { *os << c.name; }

class EveryEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(EveryEvent, IsTheLineQtWrote) {
    const EventCase &c = GetParam();
    const std::string line = EventLine::Line(c.event);
    EXPECT_EQ(line, QtLine(c.qt));
    // The first line feed found must be the last byte, so one inside a text, such as the one in
    // kOddText, has to have been escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended by a line feed";
    // The gang view's object of the event is the same event.
    EXPECT_EQ(RunEvents::Object(c.event), c.qt);
    // Goes the other way round: the line made from the Qt object must match the plain writer's, so
    // both ways of writing an event stay interchangeable.
    EXPECT_EQ(RunEvents::Line(c.qt).toStdString(), line);
}

const std::string kOddText = std::string("a \"quoted\" \\path\\ \t\r\n\x01\x1b\x7f caf\xC3\xA9 \xC2\x85 ") +
                             "\xE2\x80\xA8\xE2\x80\xA9 \xC2\x80\xC2\x9F\xC2\xA0 \xF0\x9F\x92\x80 \xE2\x82\xAC";
// The same text as kOddText in UTF-16. The two must be changed together, character for character,
// or the Log case compares different texts.
const QString kOddQt = QStringLiteral("a \"quoted\" \\path\\ \t\r\n\x01\x1b\x7f caf\u00e9 \u0085 \u2028\u2029 ") +
                       QChar(0x80) + QChar(0x9F) + QStringLiteral("\u00a0 \U0001F480 \u20ac");
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// A double cannot hold this value: it would round to 9223372036854775808. The case with extreme
// numbers therefore passes only while integers stay integers on both sides.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Status and ending are fixed, so the cases that use it differ only in how the seconds are
// written.
QJsonObject QtEnd(double seconds) {
    return {{"event", "end"}, {"status", 0}, {"ending", "success download"}, {"seconds", seconds}};
}

// In the folder and file names "\\xFF" is four plain characters, not a byte, so only its backslash
// is escaped. The block's answer "ST\x01\xFF" shows how received bytes are given twice: as "ST..",
// with a dot for each unprintable byte, and exactly, as "53 54 01 FF".
INSTANTIATE_TEST_SUITE_P(
    EventLine, EveryEvent,
    ::testing::Values(
        EventCase{"Start",
                  EventLine::StartEvent("COM1", "/dev/pts/3", "/home/op/jobs/caf\xC3\xA9 \"7\"\\job\\xFF", 41872),
                  {{"event", "start"},
                   {"version", 2},
                   {"port", "COM1"},
                   {"device", "/dev/pts/3"},
                   {"folder", QStringLiteral("/home/op/jobs/caf\u00e9 \"7\"\\job\\xFF")},
                   {"pid", 41872}}},
        EventCase{"Image", EventLine::ImageEvent("Caf\xC3\xA9 \\xFF.bin", 983040, "5d1c00ff"),
                  {{"event", "image"}, {"name", QStringLiteral("Caf\u00e9 \\xFF.bin")}, {"size", 983040},
                   {"sha256", "5d1c00ff"}}},
        EventCase{"ImageWithTheBoardsNumber",
                  EventLine::ImageEvent("fw.bin", 983040, "ab12", "18446744073709551615", "cd34"),
                  {{"event", "image"},
                   {"name", "fw.bin"},
                   {"size", 983040},
                   {"sha256", "ab12"},
                   {"serial", "18446744073709551615"},
                   {"sent_sha256", "cd34"}}},
        EventCase{"Log", EventLine::LogEvent(kOddText), {{"event", "log"}, {"text", kOddQt}}},
        EventCase{"LogOfNothing", EventLine::LogEvent(""), {{"event", "log"}, {"text", ""}}},
        EventCase{"Box", EventLine::BoxEvent("ERROR : COM Port \"COM7\""),
                  {{"event", "box"}, {"text", "ERROR : COM Port \"COM7\""}}},
        EventCase{"Progress", EventLine::ProgressEvent(45, 33, 73, 115500, 253773),
                  {{"event", "progress"}, {"percent", 45}, {"block", 33}, {"blocks", 73}, {"sent", 115500},
                   {"total", 253773}}},
        EventCase{"ProgressOfExtremeNumbers", EventLine::ProgressEvent(-1, INT32_MIN, INT32_MAX, kMin, kMax),
                  {{"event", "progress"}, {"percent", -1}, {"block", INT32_MIN}, {"blocks", INT32_MAX},
                   {"sent", qint64(kMin)}, {"total", qint64(kMax)}}},
        EventCase{"EndAfterATenth", EventLine::EndEvent(0, "success download", 0.1), QtEnd(0.1)},
        EventCase{"EndAfterOneAndAHalf", EventLine::EndEvent(0, "success download", 1.5), QtEnd(1.5)},
        EventCase{"EndAfterAWholeRun", EventLine::EndEvent(0, "success download", 25.227), QtEnd(25.227)},
        EventCase{"EndAtOnce", EventLine::EndEvent(0, "success download", 1e-7), QtEnd(1e-7)},
        EventCase{"EndAfterADay", EventLine::EndEvent(0, "success download", 123456.789), QtEnd(123456.789)},
        EventCase{"EndAfterWholeSeconds", EventLine::EndEvent(0, "success download", 3), QtEnd(3)},
        EventCase{"EndWithDetail",
                  EventLine::EndEvent(5, "Invalid Protocolo", 3.25,
                                      "expected REDY after DACO, got 'STOK' (53 54 4F 4B)"),
                  {{"event", "end"},
                   {"status", 5},
                   {"ending", "Invalid Protocolo"},
                   {"seconds", 3.25},
                   {"detail", "expected REDY after DACO, got 'STOK' (53 54 4F 4B)"}}},
        EventCase{"EndOnABlocksAnswer",
                  EventLine::EndEvent(WrongReplyEnd(TWrongReply::TStep::Block, 7, "0007", "ST\x01\xFF", "the block"),
                                      1.42),
                  {{"event", "end"},
                   {"status", 5},
                   {"ending", "Invalid Protocolo"},
                   {"seconds", 1.42},
                   {"detail", "the block"},
                   {"step", "block"},
                   {"block", 7},
                   {"expected", "0007"},
                   {"got", "ST.."},
                   {"got_hex", "53 54 01 FF"}}},
        EventCase{"EndOnALostAnswer",
                  EventLine::EndEvent(WrongReplyEnd(TWrongReply::TStep::Daco, 0, "REDY", "", ""), 0.5),
                  {{"event", "end"},
                   {"status", 5},
                   {"ending", "Invalid Protocolo"},
                   {"seconds", 0.5},
                   {"step", "DACO"},
                   {"expected", "REDY"}}}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ field values

// One field's value and how the line gives it; Qt writes the same.
struct ValueCase {
    const char *name;
    EventLine::TEvent event;  // the field "v"
    QJsonValue qt;
    std::string written;  // what follows "v": in the line
};

void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

class FieldValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FieldValue, IsWrittenAsQtWritesIt) {
    const ValueCase &c = GetParam();
    const std::string line = EventLine::Line(c.event);
    // Spelled out by hand as well as compared with Qt below, so a case shows the exact bytes and
    // does not rest on QtLine alone.
    EXPECT_EQ(line, "{\"v\":" + c.written + "}\n");
    EXPECT_EQ(line, QtLine({{"v", c.qt}}));
}

// The raw bytes go to the writer and their Qt decoding to the expected value, so malformed input
// tests the writer's own replacement: "job\xFF" must come out as job and U+FFFD. The quotes around
// the text are added here, so the table gives only what stands between them.
ValueCase Text(const char *name, std::string utf8, std::string written) {
    return {name, EventLine::TEvent().Text("v", utf8), Q(utf8), '"' + written + '"'};
}
ValueCase Number(const char *name, double d, std::string written) {
    return {name, EventLine::TEvent().Number("v", d), d, written};
}
// The cast picks the qint64 constructor of QJsonValue; where std::int64_t is long, the call would
// be ambiguous without it.
ValueCase Integer(const char *name, std::int64_t n, std::string written) {
    return {name, EventLine::TEvent().Integer("v", n), qint64(n), written};
}

// Fractions take the shorter of the plain and exponent forms, plain on a tie: 0.001 and 1e-03 are
// both five characters, while 1e-04 beats 0.0001. Whole numbers up to 2^53 stay integers even when
// longer, as 100000 does against 1e+05. JSON has no form for NaN or infinity, hence null. The
// Controls text passes its length, 9, because it ends in a zero byte that would otherwise be lost.
INSTANTIATE_TEST_SUITE_P(
    EventLine, FieldValue,
    ::testing::Values(
        Text("Ascii", "0: [BABO]", "0: [BABO]"),
        Text("QuotesAndBackslashes", "\"a\\b\"", R"(\"a\\b\")"),
        Text("Controls", std::string("\b\f\n\r\t\x01\x1f\x7f\0", 9), R"(\b\f\n\r\t\u0001\u001f)" "\x7f" R"(\u0000)"),
        Text("NextLineAndTheOtherC1Controls", "\xC2\x80\xC2\x85\xC2\x9F", R"(\u0080\u0085\u009f)"),
        Text("LineAndParagraphSeparators", "\xE2\x80\xA8\xE2\x80\xA9", R"(\u2028\u2029)"),
        Text("Latin1AndBeyondAsTheyAre", "\xC2\xA0\xC3\xBF\xE2\x82\xAC\xF0\x9F\x92\x80\xEF\xBF\xBE",
             "\xC2\xA0\xC3\xBF\xE2\x82\xAC\xF0\x9F\x92\x80\xEF\xBF\xBE"),
        // Each byte that does not belong to a well-formed character is one
        // U+FFFD; what follows it is read afresh.
        Text("StrayByte", "job\xFF", "job\xEF\xBF\xBD"),
        Text("StrayContinuations", "\x80\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"),
        Text("CutShortAtTheEnd", "a\xE2\x80", "a\xEF\xBF\xBD\xEF\xBF\xBD"),
        Text("CutShortBeforeAscii", "\xE2\x28\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD"),
        Text("Overlong", "\xC0\xAF\xE0\x80\xAF",
             "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"),
        Text("Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"),
        Text("PastTheLastCharacter", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"),
        // A byte order mark opening the text is dropped; one further on stays.
        Text("ByteOrderMarkFirst", "\xEF\xBB\xBFgo\xEF\xBB\xBF", "go\xEF\xBB\xBF"),
        Number("Tenth", 0.1, "0.1"), Number("Half", 1.5, "1.5"), Number("Run", 25.227, "25.227"),
        Number("TenthOfAMicrosecond", 1e-7, "1e-07"), Number("ADay", 123456.789, "123456.789"),
        Number("Negative", -1.5e-5, "-1.5e-05"), Number("ThousandthAsItIs", 0.001, "0.001"),
        Number("TenThousandthShorterWithExponent", 1e-4, "1e-04"),
        Number("WholeIsAnInteger", 100000, "100000"), Number("NegativeZero", -0.0, "0"),
        Number("WholeUpTo2To53", 9007199254740992.0, "9007199254740992"),
        Number("WholePast2To53", 1e16, "1e+16"), Number("WholePast2To53Plainly", 9007199254740994.0, "9007199254740994"),
        Number("Huge", 1.7976931348623157e308, "1.7976931348623157e+308"), Number("Tiny", 5e-324, "5e-324"),
        Number("NotANumber", std::nan(""), "null"), Number("Infinite", -INFINITY, "null"),
        Integer("Zero", 0, "0"), Integer("Least", kMin, "-9223372036854775808"),
        Integer("Greatest", kMax, "9223372036854775807"),
        ValueCase{"True", EventLine::TEvent().Boolean("v", true), true, "true"},
        ValueCase{"False", EventLine::TEvent().Boolean("v", false), false, "false"}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ keys

// Keys come in Qt's order, by UTF-16 units (a character past U+FFFF before
// U+E000..U+FFFF), escaped as texts are; a key set again holds its last value.
TEST(EventLineKeys, ComeInQtsOrder) {
    EventLine::TEvent e;
    // Keys that share a beginning: a key that is the start of another comes first, so the order is
    // sent, sent_sha256, serial, sha256.
    e.Integer("sha256", 1).Integer("sent_sha256", 2).Integer("sent", 3).Integer("serial", 4).Integer("B", 5);
    // U+1F480 is D83D DC80 in UTF-16 and sorts before U+E000, although its UTF-8 bytes (F0 against
    // EE) sort after. The quote key is placed by its unescaped 0x22, before B; its escaped form
    // begins with a backslash, 0x5C, and would land after it.
    e.Integer("a", 6).Integer("", 7).Integer("\xEE\x80\x80", 8).Integer("\xF0\x9F\x92\x80", 9).Integer("\"\n", 10);
    // The malformed key is repaired as a text would be. Setting "sent" again replaces the integer
    // 3 with a text, so the type may change too and the key still appears once.
    e.Integer("job\xFF", 11).Text("sent", "again");
    const QJsonObject qt{{"sha256", 1},          {"sent_sha256", 2},
                         {"sent", "again"},      {"serial", 4},
                         {"B", 5},               {"a", 6},
                         {"", 7},                {QStringLiteral("\ue000"), 8},
                         {QStringLiteral("\U0001F480"), 9}, {"\"\n", 10},
                         {QStringLiteral("job\ufffd"), 11}};
    EXPECT_EQ(EventLine::Line(e), QtLine(qt));
    // Raw pieces hold the JSON escapes as written and the ordinary pieces between them hold the
    // bytes, since \x means nothing inside a raw literal.
    EXPECT_EQ(EventLine::Line(e), R"({"":7,"\"\n":10,"B":5,"a":6,"job)"
                                  "\xEF\xBF\xBD"
                                  R"(":11,"sent":"again","sent_sha256":2,"serial":4,"sha256":1,")"
                                  "\xF0\x9F\x92\x80"
                                  R"(":9,")"
                                  "\xEE\x80\x80"
                                  R"(":8})"
                                  "\n");
}

// ----------------------------------------------------------- many values

// Numbers and texts from a fixed seed, each held to Qt's line: doubles of
// every magnitude, and bytes that are mostly where UTF-8 goes wrong.
TEST(EventLineSweep, ManyValuesAsQtWritesThem) {
    // The fixed seed brings a failing value back on the next run. Both loops draw from this one
    // generator, so changing the first also changes the texts of the second.
    std::mt19937_64 random(20020930);
    for (int i = 0; i < 20000; ++i) {
        double d;
        if (i % 2 == 0) {
            // Any bit pattern is allowed, so subnormals, infinities and NaN can turn up as well;
            // the last two must come out as null on both sides.
            const std::uint64_t bits = random();
            std::memcpy(&d, &bits, sizeof d);
        } else {
            // Decimals of up to ten digits, from -1000000000 to 999999999, times a power from
            // 10^-20 to 10^19. They fall where plain and exponent forms change over, which random
            // bits seldom do. The casts come before the subtractions because the generator's
            // values are unsigned and would wrap instead of going negative.
            d = double(std::int64_t(random() % 2000000000) - 1000000000) * std::pow(10.0, int(random() % 40) - 20);
        }
        const EventLine::TEvent e = EventLine::TEvent().Number("v", d);
        // Stops at the first mismatch rather than reporting thousands, and prints the value in
        // hexadecimal so that it can be reproduced exactly.
        ASSERT_EQ(EventLine::Line(e), QtLine({{"v", d}})) << std::hexfloat << d;
    }
    // Lead bytes of each length, some that restrict what may follow (E0, ED, F4), some that never
    // begin a character (C0, FF), and the parts of a byte order mark and of the escaped
    // characters.
    const unsigned char likely[] = {0x00, 0x1F, '"',  '\\', 'a',  0x7F, 0x80, 0x85, 0x9F, 0xA0, 0xA8, 0xA9,
                                    0xBB, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xFF};
    for (int i = 0; i < 20000; ++i) {
        std::string bytes;
        // Lengths run from 0 to 9, so the empty text is covered and two four-byte characters can
        // meet. One byte in four is drawn from the whole range, the others from the list above.
        for (int n = int(random() % 10); n > 0; --n)
            bytes += char(random() % 4 == 0 ? random() & 0xFF : likely[random() % sizeof likely]);
        const EventLine::TEvent e = EventLine::LogEvent(bytes);
        // Qt decodes the same bytes for the expected line, so the two sides must agree on where
        // each malformed sequence ends. A failure shows the bytes in hexadecimal, as the text
        // itself may not be printable.
        ASSERT_EQ(EventLine::Line(e), QtLine({{"event", "log"}, {"text", Q(bytes)}}))
            << QByteArray::fromStdString(bytes).toHex(' ').toStdString();
    }
}

}  // namespace

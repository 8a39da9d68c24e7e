// Every number the program reads is read one way: digits only, nothing
// around them. The reader itself, then each place a number comes in on the
// command line, as the program refuses or takes it.
#include "CommandLine.h"
#include "WholeNumber.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

struct ReadCase {
    const char *text;
    int base;
    uint64_t largest;
    TNumberRead result;
    uint64_t value;  // when read
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << '"' << c.text << "\" base " << c.base; }

class WholeNumberRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WholeNumberRead, DigitsOnly) {
    const ReadCase &c = GetParam();
    uint64_t value = 12345;
    EXPECT_EQ(ReadWholeNumber(c.text, c.largest, &value, c.base), c.result);
    EXPECT_EQ(value, c.result == TNumberRead::Ok ? c.value : 12345u);  // untouched unless read
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WholeNumberRead,
    ::testing::Values(ReadCase{"0", 10, kU64Max, TNumberRead::Ok, 0}, ReadCase{"007", 10, kU64Max, TNumberRead::Ok, 7},
                      ReadCase{"18446744073709551615", 10, kU64Max, TNumberRead::Ok, kU64Max},
                      ReadCase{"18446744073709551616", 10, kU64Max, TNumberRead::TooLarge, 0},
                      ReadCase{"99999999999999999999999", 10, kU64Max, TNumberRead::TooLarge, 0},
                      ReadCase{"100", 10, 99, TNumberRead::TooLarge, 0}, ReadCase{"99", 10, 99, TNumberRead::Ok, 99},
                      ReadCase{"5", 10, 0, TNumberRead::TooLarge, 0},
                      ReadCase{"", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"5 ", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{" 5", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"+5", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"-0", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"5\r", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"5\n", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"1e3", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"99999999999999999999999x", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"\xd9\xa5", 10, kU64Max, TNumberRead::NotANumber, 0},  // a digit of another script
                      ReadCase{"ff", 10, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"fF", 16, kU64Max, TNumberRead::Ok, 255},
                      ReadCase{"ffffffffffffffff", 16, kU64Max, TNumberRead::Ok, kU64Max},
                      ReadCase{"10000000000000000", 16, kU64Max, TNumberRead::TooLarge, 0},
                      ReadCase{"0x10", 16, kU64Max, TNumberRead::NotANumber, 0},
                      ReadCase{"g", 16, kU64Max, TNumberRead::NotANumber, 0}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

// The command line: each option that takes a number, refused as the reader
// refuses, with the option named.
struct LineCase {
    const char *name;
    QStringList args;  // after the program's name
    const char *says;  // null: accepted
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class NumberOnTheCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(NumberOnTheCommandLine, IsReadStrictly) {
    const LineCase &c = GetParam();
    TUploadOptions options;
    QString error;
    const bool accepted = ParseCommandLine(QStringList{QStringLiteral("upload")} + c.args, &options, &error);
    if (!c.says) {
        EXPECT_TRUE(accepted) << error.toStdString();
        return;
    }
    ASSERT_FALSE(accepted);
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1Char('\n')));
}

const QString kBatch = QStringLiteral("--batch");
const QString kSerial = QStringLiteral("--serial");
const QString kFirst = QStringLiteral("--serial-first");
const QString kLast = QStringLiteral("--serial-last");
const QString kJournal = QStringLiteral("--journal");
const QString kDatabase = QStringLiteral("postgresql://line@db.plant/flash");

INSTANTIATE_TEST_SUITE_P(
    Options, NumberOnTheCommandLine,
    ::testing::Values(
        LineCase{"FirstWithBlankAfter", {kBatch, kSerial, "0:u32le", kFirst, "5 "}, "--serial-first 5 : expected a whole number"},
        LineCase{"FirstSigned", {kBatch, kSerial, "0:u32le", kFirst, "+5"}, "--serial-first +5: expected a whole number"},
        LineCase{"LastPast64Bits", {kBatch, kSerial, "0:u64le", kLast, "18446744073709551616"},
                 "--serial-last 18446744073709551616: too large for the field"},
        LineCase{"LastPast64BitsOnASmallField", {kBatch, kSerial, "0:u32le", kLast, "18446744073709551616"},
                 "--serial-last 18446744073709551616: too large for the field (at most 4294967295)"},
        LineCase{"OffsetWithBlank", {kBatch, kSerial, "16 :u32le"}, "expected OFFSET:FORMAT"},
        LineCase{"OffsetSigned", {kBatch, kSerial, "+16:u32le"}, "expected OFFSET:FORMAT"},
        LineCase{"HexOffsetSigned", {kBatch, kSerial, "0x+10:u32le"}, "expected OFFSET:FORMAT"},
        LineCase{"HexOffsetWithoutDigits", {kBatch, kSerial, "0x:u32le"}, "expected OFFSET:FORMAT"},
        LineCase{"HexOffset", {kBatch, kSerial, "0xEF000:u32le"}, nullptr},
        LineCase{"TimeoutWithBlank", {kBatch, "--timeout", " 5"}, "--timeout  5: expected a whole number"},
        LineCase{"TimeoutSigned", {kBatch, "--timeout", "+5"}, "--timeout +5: expected a whole number"},
        LineCase{"TimeoutLeadingZero", {kBatch, "--timeout", "05"}, nullptr},
        LineCase{"PollWithBlank", {kBatch, "--poll-ms", "1 "}, "--poll-ms 1 : expected a whole number"},
        LineCase{"SelectSigned", {kBatch, "--select", "COM+1"}, "--select COM+1: expected one of the list's ports"},
        LineCase{"SelectWithBlank", {kBatch, "--select", "COM1 "}, "--select COM1 : expected one of the list's ports"},
        LineCase{"PortWithBlank", {kBatch, "--port", "COM 1=/dev/ttyUSB0"}, "--port COM 1=/dev/ttyUSB0: expected COMn=PATH"},
        // The database's numbers are bigint: a range above them is refused at once.
        LineCase{"FirstAboveTheDatabase", {kBatch, kSerial, "0:u64le", kFirst, "9223372036854775808", kJournal, kDatabase},
                 "--serial-first 9223372036854775808: above 9223372036854775807, the largest number the line's database "
                 "holds"},
        LineCase{"FirstAboveTheDatabaseStore",
                 {QStringLiteral("--gang"), kSerial, "0:u64le", kFirst, "9223372036854775808", "--serial-store", kDatabase},
                 "above 9223372036854775807"},
        LineCase{"FirstAtTheDatabasesLargest",
                 {kBatch, kSerial, "0:u64le", kFirst, "9223372036854775807", kJournal, kDatabase}, nullptr},
        LineCase{"FirstAboveTheDatabaseWithAFileStore", {kBatch, kSerial, "0:u64le", kFirst, "9223372036854775808"},
                 nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

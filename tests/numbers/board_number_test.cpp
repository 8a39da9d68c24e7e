// The number's field: every format's bytes, its bounds, and what is refused.
#include "BoardNumber.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// 0xF0000 bytes: a four-byte field fits at 983036 and no later.
constexpr int64_t kImage = 983040;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Bytes as "78 56 34 12", to compare and to name in a failure.
std::string HexOf(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Taken as unsigned char, since a signed char of 0x80 or more would shift to a negative index.
    for (const unsigned char b : bytes)
        hex += std::string(hex.empty() ? "" : " ") + kDigits[b >> 4] + kDigits[b & 0xF];
    return hex;
}
// Takes two digits a step and drops an odd last one. Zero bytes are kept: "0012345678ab" gives six
// bytes, the first of them 0.
std::string FromHex(const char *hex) {
    std::string bytes;
    for (const char *p = hex; p[0] && p[1]; p += 2)
        bytes += char(std::stoi(std::string(p, 2), nullptr, 16));
    return bytes;
}

struct BytesCase {
    const char *fieldArg;
    uint64_t number;
    std::string bytes;  // empty: refused as too large for the field
};

void PrintTo(const BytesCase &c, std::ostream *os) { *os << c.fieldArg << " " << c.number; }

class FieldBytesOf : public ::testing::TestWithParam<BytesCase> {};

// Each row goes through the parser first, then through FieldBytes; a field that does not parse
// ends the test at once.
TEST_P(FieldBytesOf, Number) {
    const BytesCase &c = GetParam();
    TSerialField field;
    std::string error;
    ASSERT_TRUE(ParseSerialField(c.fieldArg, &field, &error)) << error;
    const std::string bytes = FieldBytes(field, c.number, &error);
    // A refusal must return no bytes at all, so this one comparison serves both kinds of row.
    EXPECT_EQ(HexOf(bytes), HexOf(c.bytes));
    if (c.bytes.empty()) {
        EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
    } else {
        // An accepted number has to fill the field exactly, however small it is.
        EXPECT_EQ(bytes.size(), size_t(field.Length()));
    }
}

// Several limits come as a pair, the largest number that fits and the next one refused: 0xFFFFFFFF
// and 0x100000000 for u32le, 48 and 49 bits for mac, 99999999 and 100000000 for %08u, whose ninth
// digit would lengthen the text. 42 in %5u-X is padded with three blanks, and %% comes out as one
// percent sign. Rows are named by index because the field texts hold characters GoogleTest does
// not take in a name.
INSTANTIATE_TEST_SUITE_P(
    Formats, FieldBytesOf,
    ::testing::Values(BytesCase{"0:u32le", 0x12345678, FromHex("78563412")},
                      BytesCase{"0:u32be", 0x12345678, FromHex("12345678")},
                      BytesCase{"0:u32le", 0xFFFFFFFFu, FromHex("ffffffff")},
                      BytesCase{"0:u32be", 0x100000000ull, {}},
                      BytesCase{"0:u32le", 0x100000000ull, {}},
                      BytesCase{"0:u64le", 0x0102030405060708ull, FromHex("0807060504030201")},
                      BytesCase{"0:u64le", kU64Max, FromHex("ffffffffffffffff")},
                      BytesCase{"0:mac", 0x0012345678ABull, FromHex("0012345678ab")},
                      BytesCase{"0:mac", 0xFFFFFFFFFFFFull, FromHex("ffffffffffff")},
                      BytesCase{"0:mac", 0x1000000000000ull, {}},
                      BytesCase{"0:ascii:SN%08u", 42, "SN00000042"},
                      BytesCase{"0:ascii:SN%08u", 99999999, "SN99999999"},
                      BytesCase{"0:ascii:SN%08u", 100000000, {}},
                      BytesCase{"0:ascii:%5u-X", 42, "   42-X"},
                      BytesCase{"0:ascii:100%%-%03u", 7, "100%-007"},
                      BytesCase{"0:ascii:%020u", kU64Max, "18446744073709551615"},
                      BytesCase{"0:ascii:%1u", 0, "0"}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

struct RefusedCase {
    const char *name;
    const char *fieldArg;
    // A fragment the error must contain; SerialReason below compares whole messages.
    const char *says;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.fieldArg; }

class SerialFieldRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SerialFieldRefused, WithItsReason) {
    TSerialOptions options;
    TSerialArguments args;
    args.fieldArg = GetParam().fieldArg;
    std::string error;
    // Goes through the options rather than ParseSerialField alone, since the rows past the end
    // need the image size.
    EXPECT_FALSE(ParseSerialOptions(args, kImage, &options, &error));
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

// 983037 + 4 is 983041, one byte too far; 0xEFFF8 is 983032, and the ten bytes of SN%08u would end
// at 983042. 0x7fffffffffffffff is the largest int64_t, so a plain signed sum with the field's 8
// bytes would overflow, yet the row wants the ordinary refusal. -4 is refused as badly formed, not
// as outside the image.
INSTANTIATE_TEST_SUITE_P(
    FieldArg, SerialFieldRefused,
    ::testing::Values(RefusedCase{"NoFormat", "4096", "expected OFFSET:FORMAT"},
                      RefusedCase{"OffsetNotANumber", "x:u32le", "expected OFFSET:FORMAT"},
                      RefusedCase{"NegativeOffset", "-4:u32le", "expected OFFSET:FORMAT"},
                      RefusedCase{"UnknownFormat", "0:u16le", "one of u32le"},
                      RefusedCase{"SignedConversion", "0:ascii:SN%08d", "unsigned number"},
                      RefusedCase{"TextConversion", "0:ascii:%s", "unsigned number"},
                      RefusedCase{"TwoNumbers", "0:ascii:%04u-%04u", "exactly one number field, such as %08u, found 2"},
                      RefusedCase{"NoNumber", "0:ascii:SN", "found 0"},
                      RefusedCase{"NoWidth", "0:ascii:SN%u", "width"},
                      RefusedCase{"PastTheEnd", "983037:u32le", "lie outside the 983040-byte image"},
                      RefusedCase{"TemplatePastTheEnd", "0xEFFF8:ascii:SN%08u", "outside"},
                      RefusedCase{"OffsetFarPastTheEnd", "0x7fffffffffffffff:u64le", "outside"}),
    [](const auto &info) { return std::string(info.param.name); });

struct RangeCase {
    const char *name;
    const char *fieldArg;
    const char *first;  // null: not given
    const char *last;
    const char *says;   // null: accepted
    // Compared only in accepted rows; refused ones leave them 0.
    uint64_t wantFirst, wantLast;
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

class SerialRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SerialRange, BoundsOfTheField) {
    const RangeCase &c = GetParam();
    TSerialArguments args;
    args.fieldArg = c.fieldArg;
    args.firstSet = c.first != nullptr;
    // A std::string cannot be built from a null pointer, so firstSet, not the empty text, says
    // whether the option was given.
    args.first = c.first ? c.first : "";
    args.lastSet = c.last != nullptr;
    args.last = c.last ? c.last : "";
    TSerialOptions options;
    std::string error;
    const bool ok = ParseSerialOptions(args, kImage, &options, &error);
    // A refused row ends here: nothing is asked of options after a failure.
    if (c.says) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_TRUE(options.on);
    EXPECT_EQ(options.first, c.wantFirst);
    EXPECT_EQ(options.last, c.wantLast);
}

// With neither bound given, the range is 1 to the largest number the field holds. 983036 + 4 and
// 0xEFFF6 + 10 both end exactly at 983040, so they are accepted. Leading zeros do not mean octal:
// 010 is ten. First may equal last, as in 7 to 7 and in the last row, where the missing last
// defaults to the same 18446744073709551615.
INSTANTIATE_TEST_SUITE_P(
    Options, SerialRange,
    ::testing::Values(RangeCase{"DefaultsToTheWholeField", "0:u32le", nullptr, nullptr, nullptr, 1, 0xFFFFFFFFu},
                      RangeCase{"LastWordOfTheImage", "983036:u32be", "5", "9", nullptr, 5, 9},
                      RangeCase{"HexOffset", "0xEFFF6:ascii:SN%08u", "0", "99999999", nullptr, 0, 99999999},
                      RangeCase{"OneNumber", "0:mac", "7", "7", nullptr, 7, 7},
                      RangeCase{"FirstAfterLast", "0:u32le", "10", "9", "lies after", 0, 0},
                      RangeCase{"LastTooLargeForU32", "0:u32le", nullptr, "4294967296", "does not fit", 0, 0},
                      RangeCase{"FirstTooLongForTemplate", "0:ascii:%03u", "1000", nullptr, "does not fit", 0, 0},
                      RangeCase{"SignedNumber", "0:u32le", "+5", nullptr, "whole number", 0, 0},
                      RangeCase{"BlankAfter", "0:u32le", "5 ", nullptr, "whole number", 0, 0},
                      RangeCase{"BlankBefore", "0:u32le", nullptr, " 9", "whole number", 0, 0},
                      RangeCase{"HexIsNoRangeNumber", "0:u32le", "0x10", nullptr, "whole number", 0, 0},
                      RangeCase{"LeadingZerosAreDecimal", "0:u32le", "010", "0099", nullptr, 10, 99},
                      RangeCase{"NumberPast64Bits", "0:u64le", nullptr, "18446744073709551616",
                                "--serial-last 18446744073709551616: too large for the field (at most "
                                "18446744073709551615)", 0, 0},
                      RangeCase{"LargestOf64Bits", "0:u64le", "18446744073709551615", nullptr, nullptr,
                                18446744073709551615ull, 18446744073709551615ull}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SerialOptions, RangeWithoutAFieldIsRefused) {
    TSerialArguments args;
    args.firstSet = true;
    args.first = "1";
    TSerialOptions options;
    std::string error;
    EXPECT_FALSE(ParseSerialOptions(args, kImage, &options, &error));
    EXPECT_EQ(error, "--serial-first, --serial-last and --serial-store go with --serial");
    // No arguments at all is no error and leaves options.on false, even in an object that has just
    // been through a refusal.
    EXPECT_TRUE(ParseSerialOptions(TSerialArguments{}, kImage, &options, &error));
    EXPECT_FALSE(options.on);
}

// What the run prints: each reason whole, the option's value as given.
struct MessageCase {
    const char *name;
    TSerialArguments args;
    // The complete error text, so a single changed word in a message fails the row.
    const char *says;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class SerialReason : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SerialReason, IsTheWholeLine) {
    TSerialOptions options;
    std::string error;
    EXPECT_FALSE(ParseSerialOptions(GetParam().args, kImage, &options, &error));
    EXPECT_EQ(error, GetParam().says);
}

TSerialArguments Field(const char *fieldArg) {
    TSerialArguments a;
    a.fieldArg = fieldArg;
    return a;
}
// A null bound means the option was not given, as in RangeCase.
TSerialArguments Range(const char *fieldArg, const char *first, const char *last) {
    TSerialArguments a = Field(fieldArg);
    a.firstSet = first != nullptr;
    a.first = first ? first : "";
    a.lastSet = last != nullptr;
    a.last = last ? last : "";
    return a;
}
// Sets the flag but no name, like an option given with an empty value.
TSerialArguments EmptyStore() {
    TSerialArguments a = Field("0:u32le");
    a.storeSet = true;
    return a;
}

// Template errors quote the value from ascii: on, while the bounds error quotes the whole argument
// and prints the offset in hex: 983039 is 0xeffff, and its 2 bytes would end at 983041. A number
// too large has two wordings: 4294967296 can be read and is then held against the field's limit,
// while 18446744073709551616 is one more than 64 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialReason,
    ::testing::Values(
        MessageCase{"NoFormat", Field("4096"), "--serial 4096: expected OFFSET:FORMAT, such as 0x1000:u32le"},
        MessageCase{"UnknownFormat", Field("0:u16le"),
                    "--serial 0:u16le: the format is one of u32le, u32be, u64le, mac, ascii:TEMPLATE"},
        MessageCase{"SignedConversion", Field("0:ascii:SN%08d"),
                    "--serial ascii:SN%08d: the one field must be an unsigned number, such as %08u"},
        MessageCase{"NoWidth", Field("0:ascii:SN%u"),
                    "--serial ascii:SN%u: give the number a width from 1 to 20 digits, such as %08u"},
        MessageCase{"TwoNumbers", Field("0:ascii:%04u-%04u"),
                    "--serial ascii:%04u-%04u: the template needs exactly one number field, such as %08u, found 2"},
        // A printf field in the value is quoted as it stands, never filled in.
        MessageCase{"PastTheEnd", Field("983039:ascii:%2u"),
                    "--serial 983039:ascii:%2u: the field's 2 bytes at 0xeffff lie outside the 983040-byte image"},
        MessageCase{"FirstSigned", Range("0:u32le", "+5", nullptr),
                    "--serial-first +5: expected a whole number (digits only)"},
        MessageCase{"LastPastTheField", Range("0:u32le", nullptr, "4294967296"),
                    "--serial-last 4294967296: 4294967296 does not fit the field (at most 4294967295)"},
        MessageCase{"LastPast64Bits", Range("0:u64le", nullptr, "18446744073709551616"),
                    "--serial-last 18446744073709551616: too large for the field (at most 18446744073709551615)"},
        MessageCase{"FirstAfterLast", Range("0:u32le", "10", "9"), "--serial-first 10 lies after --serial-last 9"},
        MessageCase{"StoreWithoutAName", EmptyStore(), "--serial-store: no file given"}),
    [](const auto &info) { return std::string(info.param.name); });

// Erased flash or a placeholder: all 0xFF. Anything else is code or data.
TEST(SerialField, OnlyAnErasedFieldIsWrittenOver) {
    // Zeros surround the field, so a check that strayed outside its ten bytes, 0x20 to 0x29, would
    // meet something other than 0xFF.
    std::vector<uint8_t> image(64, 0x00);
    TSerialField field;
    std::string why;
    ASSERT_TRUE(ParseSerialField("0x20:ascii:SN%08u", &field, &why));
    std::fill(image.begin() + 0x20, image.begin() + 0x20 + field.Length(), 0xFF);
    EXPECT_TRUE(FieldIsBlank(field, image.data(), &why));
    // One byte is enough to refuse, and changing the last one shows that the check goes through to
    // the end.
    image[0x20 + field.Length() - 1] = 0x4E;  // its last byte
    EXPECT_FALSE(FieldIsBlank(field, image.data(), &why));
    // A ten-byte field is shown whole, with its offset in hex.
    EXPECT_EQ(why, "at 0x20 holds ff ff ff ff ff ff ff ff ff 4e");
}

TEST(SerialField, LongFieldShowsItsFirstBytes) {
    // SERIAL-NUMBER- is 14 characters and the number 8, so the field takes the first 22 of these
    // 64 bytes.
    std::vector<uint8_t> image(64, 0x11);
    TSerialField field;
    std::string why;
    ASSERT_TRUE(ParseSerialField("0:ascii:SERIAL-NUMBER-%08u", &field, &why));
    // The reason lists the bytes only up to a limit and marks the cut with dots, unlike the short
    // field above.
    EXPECT_FALSE(FieldIsBlank(field, image.data(), &why));
    // Sixteen of its twenty-two bytes.
    EXPECT_EQ(why, "at 0x0 holds 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 ...");
}

}  // namespace

// The number's field: every format's bytes, its bounds, and what is refused.
#include "BoardNumber.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

namespace {

constexpr qint64 kImage = 983040;
constexpr quint64 kU64Max = std::numeric_limits<quint64>::max();

struct BytesCase {
    const char *fieldArg;
    quint64 number;
    QByteArray bytes;  // empty: refused as too large for the field
};

void PrintTo(const BytesCase &c, std::ostream *os) { *os << c.fieldArg << " " << c.number; }

class FieldBytesOf : public ::testing::TestWithParam<BytesCase> {};

TEST_P(FieldBytesOf, Number) {
    const BytesCase &c = GetParam();
    TSerialField field;
    QString error;
    ASSERT_TRUE(ParseSerialField(QString::fromLatin1(c.fieldArg), &field, &error)) << error.toStdString();
    const QByteArray bytes = FieldBytes(field, c.number, &error);
    EXPECT_EQ(bytes.toHex(' '), c.bytes.toHex(' '));
    if (c.bytes.isEmpty()) {
        EXPECT_TRUE(error.contains(QStringLiteral("does not fit"))) << error.toStdString();
    } else {
        EXPECT_EQ(bytes.size(), field.Length());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FieldBytesOf,
    ::testing::Values(BytesCase{"0:u32le", 0x12345678, QByteArray::fromHex("78563412")},
                      BytesCase{"0:u32be", 0x12345678, QByteArray::fromHex("12345678")},
                      BytesCase{"0:u32le", 0xFFFFFFFFu, QByteArray::fromHex("ffffffff")},
                      BytesCase{"0:u32be", 0x100000000ull, {}},
                      BytesCase{"0:u32le", 0x100000000ull, {}},
                      BytesCase{"0:u64le", 0x0102030405060708ull, QByteArray::fromHex("0807060504030201")},
                      BytesCase{"0:u64le", kU64Max, QByteArray::fromHex("ffffffffffffffff")},
                      BytesCase{"0:mac", 0x0012345678ABull, QByteArray::fromHex("0012345678ab")},
                      BytesCase{"0:mac", 0xFFFFFFFFFFFFull, QByteArray::fromHex("ffffffffffff")},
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
    const char *says;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.fieldArg; }

class SerialFieldRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SerialFieldRefused, WithItsReason) {
    TSerialOptions options;
    TSerialArguments args;
    args.fieldArg = QString::fromLatin1(GetParam().fieldArg);
    QString error;
    EXPECT_FALSE(ParseSerialOptions(args, kImage, &options, &error));
    EXPECT_TRUE(error.contains(QString::fromLatin1(GetParam().says))) << error.toStdString();
}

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
    quint64 wantFirst, wantLast;
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

class SerialRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SerialRange, BoundsOfTheField) {
    const RangeCase &c = GetParam();
    TSerialArguments args;
    args.fieldArg = QString::fromLatin1(c.fieldArg);
    args.firstSet = c.first != nullptr;
    args.first = QString::fromLatin1(c.first);
    args.lastSet = c.last != nullptr;
    args.last = QString::fromLatin1(c.last);
    TSerialOptions options;
    QString error;
    const bool ok = ParseSerialOptions(args, kImage, &options, &error);
    if (c.says) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << error.toStdString();
        return;
    }
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_TRUE(options.on);
    EXPECT_EQ(options.first, c.wantFirst);
    EXPECT_EQ(options.last, c.wantLast);
}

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
    args.first = QStringLiteral("1");
    TSerialOptions options;
    QString error;
    EXPECT_FALSE(ParseSerialOptions(args, kImage, &options, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("go with --serial"))) << error.toStdString();
    EXPECT_TRUE(ParseSerialOptions(TSerialArguments{}, kImage, &options, &error));
    EXPECT_FALSE(options.on);
}

// Erased flash or a placeholder: all 0xFF. Anything else is code or data.
TEST(SerialField, OnlyAnErasedFieldIsWrittenOver) {
    std::vector<uint8_t> image(64, 0x00);
    TSerialField field;
    QString why;
    ASSERT_TRUE(ParseSerialField(QStringLiteral("0x20:ascii:SN%08u"), &field, &why));
    std::fill(image.begin() + 0x20, image.begin() + 0x20 + field.Length(), 0xFF);
    EXPECT_TRUE(FieldIsBlank(field, image.data(), &why));
    image[0x20 + field.Length() - 1] = 0x4E;  // its last byte
    EXPECT_FALSE(FieldIsBlank(field, image.data(), &why));
    EXPECT_EQ(why, QStringLiteral("at 0x20 holds ff ff ff ff ff ff ff ff ff 4e"));
}

TEST(SerialField, LongFieldShowsItsFirstBytes) {
    std::vector<uint8_t> image(64, 0x11);
    TSerialField field;
    QString why;
    ASSERT_TRUE(ParseSerialField(QStringLiteral("0:ascii:SERIAL-NUMBER-%08u"), &field, &why));
    EXPECT_FALSE(FieldIsBlank(field, image.data(), &why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("at 0x0 holds 11 11"))) << why.toStdString();
    EXPECT_TRUE(why.endsWith(QStringLiteral("11 ..."))) << why.toStdString();
}

}  // namespace

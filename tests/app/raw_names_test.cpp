// Names from the command line as the file system's bytes: they come back
// exactly for the system calls, and messages show the bytes that are no
// UTF-8 as \xNN.
#include "RawNames.h"
#include "StartFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct NameCase {
    const char *name;
    QByteArray bytes;
    QString shown;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, KeepTheirBytesAndShowTheRestEscaped) {
    const NameCase &c = GetParam();
    const QString name = NameFromBytes(c.bytes);
    EXPECT_EQ(NameBytes(name), c.bytes);
    EXPECT_EQ(ShowName(name).toStdString(), c.shown.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    RawNames, Names,
    ::testing::Values(NameCase{"Ascii", "/dev/ttyUSB0", QStringLiteral("/dev/ttyUSB0")},
                      NameCase{"Utf8", "jobs/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80", QStringLiteral("jobs/été/😀")},
                      NameCase{"LoneByte", "job\xFF", QStringLiteral("job\\xFF")},
                      NameCase{"Latin1Name", "caf\xE9/x", QStringLiteral("caf\\xE9/x")},
                      NameCase{"CutShortCharacter", "a\xC3", QStringLiteral("a\\xC3")},
                      NameCase{"OverlongSlash", "\xC0\xAF", QStringLiteral("\\xC0\\xAF")},
                      NameCase{"EncodedSurrogate", "\xED\xB2\x80", QStringLiteral("\\xED\\xB2\\x80")},
                      NameCase{"PastUnicode", "\xF4\x90\x80\x80", QStringLiteral("\\xF4\\x90\\x80\\x80")},
                      NameCase{"BackslashStaysAsIs", "a\\xFF", QStringLiteral("a\\xFF")},
                      // U+1F480 is the pair D83D DC80: its second half is no byte 0x80.
                      NameCase{"SurrogatePairIsOneCharacter", "skull \xF0\x9F\x92\x80",
                               QStringLiteral("skull \U0001F480")},
                      NameCase{"SurrogatePairThenByte", "\xF0\x9F\x92\xBF\xBF", QStringLiteral("\U0001F4BF\\xBF")},
                      // A name keeps its control characters: a journal's field quotes them.
                      NameCase{"ControlCharactersKept", "a\nb\tc", QStringLiteral("a\nb\tc")}),
    [](const auto &info) { return std::string(info.param.name); });

// A message stays one line: a line feed, a tab or an escape in what it quotes
// shows by its number, as a byte that is not UTF-8 does.
TEST(RawNames, OneLineMessagesShowControlCharactersByNumber) {
    EXPECT_EQ(ShowInLine(NameFromBytes("a\nb\tc\x1b\x7f\xFF")).toStdString(), "a\\x0Ab\\x09c\\x1B\\x7F\\xFF");
    EXPECT_EQ(ShowInLine(QStringLiteral("caf\u00e9")), QStringLiteral("caf\u00e9"));
}

// A scratch folder, the current directory for the test's scope.
class Scratch {
public:
    Scratch() : old_(QDir::currentPath()) { QDir::setCurrent(root_.path()); }
    ~Scratch() { QDir::setCurrent(old_); }
    QByteArray Path() const { return QFile::encodeName(root_.path()); }

private:
    QTemporaryDir root_;
    QString old_;
};

TEST(RawNames, FolderThatIsNotUtf8IsEntered) {
    for (const char *argument : {"job\xFF", "job\xFF/simple.dat"}) {
        SCOPED_TRACE(argument);
        Scratch scratch;
        ASSERT_EQ(::mkdir("job\xFF", 0755), 0);
        QString error;
        ASSERT_TRUE(EnterStartFolder(NameFromBytes(argument), &error)) << error.toStdString();
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(QByteArray(here), scratch.Path() + "/job\xFF");
    }
}

TEST(RawNames, DevicePathThroughALinkThatIsNotUtf8IsTheDevice) {
    Scratch scratch;
    ASSERT_EQ(::symlink("/dev/null", "\xFFline"), 0);
    QString error;
    EXPECT_EQ(DevicePath(NameFromBytes("\xFFline"), &error), QStringLiteral("/dev/null"));
    // A name that leads nowhere is left for the open to refuse, as its UTF-8
    // twin is: absolute, its bytes kept.
    EXPECT_EQ(NameBytes(DevicePath(NameFromBytes("gone\xFF"), &error)), scratch.Path() + "/gone\xFF");
    EXPECT_EQ(NameBytes(DevicePath(NameFromBytes("/nowhere/gone\xFF"), &error)), QByteArray("/nowhere/gone\xFF"));
    // A name that is UTF-8 is left for the port to open, made absolute.
    EXPECT_EQ(DevicePath(QStringLiteral("line"), &error),
              QFile::decodeName(scratch.Path()) + QStringLiteral("/line"));
}

}  // namespace

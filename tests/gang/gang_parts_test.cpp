// The journal's lines and the matching of devices by pattern.
#include "GangDevices.h"
#include "GangJournal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <ostream>

namespace {

TJournalEntry Entry() {
    TJournalEntry e;
    e.when = QDateTime(QDate(2026, 12, 15), QTime(10, 5, 7), QTimeZone(3600));
    e.port = QStringLiteral("/dev/ttyUSB0");
    e.byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    e.usbSerial = QStringLiteral("A50285BI");
    e.image = QStringLiteral("fw.bin");
    e.sha256 = QStringLiteral("ab12");
    e.ending = QStringLiteral("success download");
    e.status = 0;
    e.seconds = 25.93;
    return e;
}

TEST(GangJournal, LineHoldsEveryFieldWithTheZone) {
    EXPECT_EQ(JournalLine(Entry()),
              "2026-12-15T10:05:07+01:00,/dev/ttyUSB0,/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0,"
              "A50285BI,fw.bin,ab12,success download,0,25.9,,\r\n");
}

// With --serial: the board's number and the image as it went out, last so
// that the columns before keep their places.
TEST(GangJournal, NumberAndSentImageComeLast) {
    TJournalEntry e = Entry();
    e.serial = QStringLiteral("1000042");
    e.sentSha256 = QStringLiteral("cd34");
    EXPECT_TRUE(JournalLine(e).endsWith(",success download,0,25.9,1000042,cd34\r\n")) << JournalLine(e).constData();
    EXPECT_TRUE(JournalHeader().endsWith(",ending,status,seconds,serial,sent_sha256\r\n"));
}

struct Quoting {
    const char *image;
    const char *field;
};

void PrintTo(const Quoting &q, std::ostream *os) { *os << q.image; }

class GangJournalQuoting : public ::testing::TestWithParam<Quoting> {};

TEST_P(GangJournalQuoting, ImageNameField) {
    TJournalEntry e = Entry();
    e.image = QString::fromUtf8(GetParam().image);
    EXPECT_TRUE(JournalLine(e).contains(QByteArray(",ab12,").prepend(GetParam().field).prepend(',')))
        << JournalLine(e).constData();
}

INSTANTIATE_TEST_SUITE_P(Csv, GangJournalQuoting,
                         ::testing::Values(Quoting{"plain.bin", "plain.bin"},
                                           Quoting{"a,b.bin", "\"a,b.bin\""},
                                           Quoting{"say \"hi\".bin", "\"say \"\"hi\"\".bin\""},
                                           Quoting{"two\nlines", "\"two\nlines\""},
                                           Quoting{"caf\xc3\xa9.bin", "caf\xc3\xa9.bin"}));

TEST(GangJournal, NewFileGetsTheHeaderOnceThenOneLineARun) {
    QTemporaryDir dir;
    TGangJournal journal(dir.filePath(QStringLiteral("j.csv")));
    QString error;
    ASSERT_TRUE(journal.Append(Entry(), &error)) << error.toStdString();
    TJournalEntry failed = Entry();
    failed.ending = QStringLiteral("ERROR : Check Sum");
    failed.status = 6;
    ASSERT_TRUE(journal.Append(failed, &error)) << error.toStdString();
    QFile f(journal.Path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), JournalHeader() + JournalLine(Entry()) + JournalLine(failed));
}

TEST(GangJournal, UnwritableFileIsNamedWithItsReason) {
    QTemporaryDir dir;
    TGangJournal journal(dir.filePath(QStringLiteral("no-such-folder/j.csv")));
    QString error;
    EXPECT_FALSE(journal.Append(Entry(), &error));
    EXPECT_TRUE(error.contains(journal.Path())) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("No such file"))) << error.toStdString();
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
    void Touch(const QString &name) {
        QFile f(dir_.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void Link(const QString &target, const QString &name) {
        ASSERT_TRUE(QFile::link(dir_.filePath(target), dir_.filePath(QStringLiteral("links/") + name)));
    }
    QStringList Paths(const QStringList &globs) {
        QStringList paths;
        for (const TGangDevice &d : MatchDevices(globs))
            paths << QDir(dir_.path()).relativeFilePath(d.path);
        return paths;
    }
    QString Glob(const QString &pattern) { return dir_.filePath(pattern); }
    QTemporaryDir dir_;
};

TEST_F(GangDevicesTest, LinksAreRowsByTheirOwnNameDanglingOnesAndFoldersAreNot) {
    Link(QStringLiteral("devB"), QStringLiteral("loader2"));
    Link(QStringLiteral("devA"), QStringLiteral("loader1"));
    Link(QStringLiteral("gone"), QStringLiteral("loader3"));
    const QList<TGangDevice> found = MatchDevices({Glob(QStringLiteral("links/*"))});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].path, dir_.filePath(QStringLiteral("links/loader1")));
    EXPECT_EQ(found[0].target, QFileInfo(dir_.filePath(QStringLiteral("devA"))).canonicalFilePath());
    EXPECT_EQ(found[0].Name(), found[0].path);  // no by-id name: the path
    EXPECT_EQ(found[1].path, dir_.filePath(QStringLiteral("links/loader2")));
}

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
    EXPECT_EQ(Paths({Glob(QStringLiteral("links/usb-????_[0-9]"))}),
              QStringList{QStringLiteral("links/usb-FTDI_1")});
    EXPECT_TRUE(Paths({Glob(QStringLiteral("nowhere/*"))}).isEmpty());
}

}  // namespace

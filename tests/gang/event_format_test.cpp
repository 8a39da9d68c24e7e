// The event stream between a run and the gang view: every event as the run
// writes it, read back by a row from its child's output; a stream of a
// version the view does not know is refused; no event is ever more than one
// line to a reader.
#include "EventFormat.h"
#include "GangRun.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <ostream>

namespace {

namespace Event = RunEvents::Event;
namespace Field = RunEvents::Field;

constexpr int kWaitMs = 20000;

// A row whose child prints `stream` and exits 0, or waits to be cancelled.
class RowReading : public ::testing::Test {
protected:
    TGangRun &Read(const QByteArray &stream, bool thenWait = false) {
        const QString events = dir_.filePath(QStringLiteral("events"));
        QFile f(events);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stream);
        f.close();
        TGangChild child;
        child.program = QStringLiteral("/bin/sh");
        child.arguments = {QStringLiteral("-c"),
                           thenWait ? QStringLiteral("cat \"$0\"; exec sleep 60") : QStringLiteral("cat \"$0\""),
                           events};
        run_ = std::make_unique<TGangRun>(TGangDevice{QStringLiteral("/dev/ttyUSB0"), {}, {}, {}, {}, {}});
        run_->Start(child, dir_.path());
        EXPECT_TRUE(PumpUntil([&] { return !run_->IsRunning(); }, kWaitMs));
        return *run_;
    }

    QTemporaryDir dir_;
    std::unique_ptr<TGangRun> run_;
};

TEST_F(RowReading, EveryEventTheRunWritesComesBackWhole) {
    using namespace RunEvents;
    const QString image = QStringLiteral("Caf\u00e9 \\xFF.bin");
    const QString hex = QStringLiteral("5d1c00ff");
    const QByteArray stream =
        Line(StartEvent(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/jobs/b7"), 4242)) +
        Line(ImageEvent(image, 983040, hex)) + Line(LogEvent(QStringLiteral("0: [BABO") + QChar(0x85) + QChar(0x1B) + ']')) +
        Line(ProgressEvent(45, 33, 73, 115500, 253773)) + Line(BoxEvent(QStringLiteral("Invalid Protocolo"))) +
        Line(EndEvent(5, QStringLiteral("Invalid Protocolo"), 3.25,
                      QStringLiteral("expected REDY after DACO, got 'STOK' (53 54 4F 4B)")));
    const TGangRun &run = Read(stream);
    EXPECT_EQ(run.RefusedVersion(), 0);
    EXPECT_EQ(run.ImageName(), image);
    EXPECT_EQ(run.ImageSha256(), hex);
    EXPECT_EQ(run.Log(), QStringList{QStringLiteral("0: [BABO") + QChar(0x85) + QChar(0x1B) + ']'});
    EXPECT_EQ(run.Percent(), 45);
    EXPECT_EQ(run.Block(), 33);
    EXPECT_EQ(run.Blocks(), 73);
    EXPECT_EQ(run.State(), TGangRun::Failed);
    EXPECT_EQ(run.Status(), 5);
    EXPECT_EQ(run.Ending(), QStringLiteral("Invalid Protocolo"));
    EXPECT_EQ(run.Seconds(), 3.25);
    EXPECT_EQ(run.Detail(), QStringLiteral("expected REDY after DACO, got 'STOK' (53 54 4F 4B)"));
}

// With --serial the image event carries the board's number, as digits in a
// string whatever its size, and the image as sent; the row reads both back.
// Without, neither field is there.
TEST_F(RowReading, TheImageEventCarriesTheBoardsNumber) {
    using namespace RunEvents;
    const QString big = QStringLiteral("18446744073709551615");
    const QJsonObject numbered = ImageEvent(QStringLiteral("fw.bin"), 983040, QStringLiteral("ab12"), big,
                                            QStringLiteral("cd34"));
    EXPECT_EQ(numbered.value(Field::Serial).toString(), big);
    EXPECT_EQ(numbered.value(Field::SentSha256).toString(), QStringLiteral("cd34"));
    const QJsonObject plain = ImageEvent(QStringLiteral("fw.bin"), 983040, QStringLiteral("ab12"));
    EXPECT_FALSE(plain.contains(Field::Serial));
    EXPECT_FALSE(plain.contains(Field::SentSha256));

    const TGangRun &run = Read(Line(StartEvent(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                                               QStringLiteral("/jobs/b7"), 4242)) +
                               Line(numbered) + Line(EndEvent(0, QStringLiteral("success download"), 1.5)));
    EXPECT_EQ(run.Serial(), big);
    EXPECT_EQ(run.SentSha256(), QStringLiteral("cd34"));
    EXPECT_EQ(run.ImageSha256(), QStringLiteral("ab12"));
}

// A start event of another version (or none): the run is cancelled before it
// opens its port, nothing more of its stream is read, and the row says why.
struct VersionCase {
    const char *name;
    QByteArray start;
    int refused;
    QString says;
};

void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }

class RefusedVersion : public RowReading, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RefusedVersion, CancelsTheRunAndSaysSo) {
    const VersionCase &c = GetParam();
    const QByteArray stream = c.start + '\n' + RunEvents::Line(RunEvents::ProgressEvent(45, 33, 73, 115500, 253773)) +
                              RunEvents::Line(RunEvents::EndEvent(0, QStringLiteral("success download"), 1));
    const TGangRun &run = Read(stream, true);
    EXPECT_EQ(run.State(), TGangRun::Failed);
    EXPECT_EQ(run.RefusedVersion(), c.refused);
    EXPECT_EQ(run.Ending(), c.says);
    EXPECT_EQ(run.Percent(), 0) << "events after the refused start were read";
    EXPECT_NE(run.Status(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EventFormat, RefusedVersion,
    ::testing::Values(
        VersionCase{"Later", R"({"event":"start","version":3,"port":"COM1"})", 3,
                    QStringLiteral("the run's events are of version 3; this view reads version 2")},
        // Before the end event named its wrong reply.
        VersionCase{"Earlier", R"({"event":"start","version":1,"port":"COM1"})", 1,
                    QStringLiteral("the run's events are of version 1; this view reads version 2")},
        VersionCase{"None", R"({"event":"start","port":"COM1"})", -1,
                    QStringLiteral("the run's events are of version (none); this view reads version 2")}),
    [](const auto &info) { return std::string(info.param.name); });

// Characters a reader may take for a line's end come escaped; the text
// reads back the same.
struct LineCase {
    const char *name;
    QString text;
    QByteArray written;  // the "text" field as it stands in the line
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class OneLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(OneLine, WhateverTheTextHolds) {
    const LineCase &c = GetParam();
    const QByteArray line = RunEvents::Line(RunEvents::LogEvent(c.text));
    EXPECT_EQ(line, R"({"event":"log","text":")" + c.written + "\"}\n");
    EXPECT_EQ(QJsonDocument::fromJson(line).object().value(Field::Text).toString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    EventFormat, OneLine,
    ::testing::Values(
        LineCase{"Plain", QStringLiteral("0: [BABO]"), "0: [BABO]"},
        LineCase{"NextLine", QStringLiteral("a") + QChar(0x85) + QStringLiteral("b"), R"(a\u0085b)"},
        LineCase{"C1Ends", QString(QChar(0x80)) + QChar(0x9F), R"(\u0080\u009f)"},
        LineCase{"LineAndParagraphSeparators", QString(QChar(0x2028)) + QChar(0x2029), R"(\u2028\u2029)"},
        LineCase{"Latin1StaysAsIs", QStringLiteral("\u00a0\u00e9\u00ff"), "\xC2\xA0\xC3\xA9\xC3\xBF"},
        LineCase{"ControlsAsJsonHasThem", QStringLiteral("\n\x1b"), R"(\n\u001b)"},
        LineCase{"Emoji", QStringLiteral("\U0001F480"), "\xF0\x9F\x92\x80"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

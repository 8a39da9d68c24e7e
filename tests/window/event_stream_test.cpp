// The event stream of an unattended run (--events), written as the run goes
// on the virtual clock and read back as a reader gets it.
#include "BatchRun.h"
#include "EventFormat.h"
#include "RunRig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

namespace {

namespace Event = RunEvents::Event;
namespace Field = RunEvents::Field;

// A run whose window shows itself through the event view, into a file.
struct EventRig : RunRig {
    EventRig() {
        EXPECT_TRUE(outFile.open() && errFile.open());
        out = std::make_unique<TOutputStream>(outFile.handle());
        err = std::make_unique<TOutputStream>(errFile.handle());
        view = EventView(*out, *err);
        ShowRun(*form, *view);
    }
    // Every event written so far, in order.
    std::vector<QJsonObject> Events() {
        EXPECT_TRUE(out->Finish(5000));
        QFile f(outFile.fileName());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        std::vector<QJsonObject> events;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                events.push_back(QJsonDocument::fromJson(line).object());
        return events;
    }
    std::vector<QJsonObject> Events(QLatin1String name) {
        std::vector<QJsonObject> picked;
        for (const QJsonObject &e : Events())
            if (e.value(Field::Event).toString() == name)
                picked.push_back(e);
        return picked;
    }
    std::vector<int> Percents() {
        std::vector<int> percents;
        for (const QJsonObject &e : Events(Event::Progress))
            percents.push_back(e.value(Field::Percent).toInt());
        return percents;
    }

    QTemporaryFile outFile, errFile;
    std::unique_ptr<TOutputStream> out, err;
    std::unique_ptr<TRunView> view;
};

// A device that prints a line of boot text with bytes a terminal would act
// on before its greeting: the log shows them as they came.
TEST(EventStream, LogEventsCarryTheLogLinesAsTheWindowShowsThem) {
    EventRig rig;
    rig.device.onWrite = [&rig](const Bytes &w) {
        if (S(w) == "C0FF" && rig.device.writes.size() == 1)
            rig.device.Say(std::string("boot \x1b[2J\xA5\x85 ok\r\n"), 5);
        rig.Answer(w);
    };
    rig.Click();
    ASSERT_EQ(rig.form->Ending, TEnding::Success);
    QStringList texts;
    for (const QJsonObject &e : rig.Events(Event::Log))
        texts << e.value(Field::Text).toString();
    EXPECT_EQ(texts, rig.form->Memo1->Lines());
    EXPECT_EQ(texts.filter(QStringLiteral("boot ") + QChar(0x1B) + QStringLiteral("[2J") + QChar(0xA5) + QChar(0x85))
                  .size(),
              1)
        << texts.join(QLatin1Char('\n')).toStdString();
}

// The gauge steps once per 2.5 s while the device writes its flash, at
// either cadence; each step is a progress event.
class FlashWriteWait : public ::testing::TestWithParam<int> {};

TEST_P(FlashWriteWait, GaugeStepsReachTheProgressEvents) {
    EventRig rig;
    rig.form->PollMs = GetParam();
    rig.flashMs = 8000;
    std::vector<int> gauge;
    QObject::connect(rig.form->gaugePercent, &TGauge::progressChanged, [&gauge](int v) { gauge.push_back(v); });
    rig.Click();
    ASSERT_EQ(rig.form->Ending, TEnding::Success);
    const auto flashSteps = [](const std::vector<int> &percents) {
        std::vector<int> steps;
        std::copy_if(percents.begin(), percents.end(), std::back_inserter(steps), [](int p) { return p > 90 && p < 100; });
        return steps;
    };
    ASSERT_GE(flashSteps(gauge).size(), 3u) << "the device took 8 s to write its flash";
    const std::vector<int> percents = rig.Percents();
    EXPECT_EQ(flashSteps(percents), flashSteps(gauge));
    EXPECT_EQ(percents.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(EventStream, FlashWriteWait, ::testing::Values(100, 1),
                         [](const auto &info) { return "PollMs" + std::to_string(info.param); });

// Within a run the percent only rises, whatever ends it: the window's gauge
// falls back to 0 after the run, and that is not the run's progress.
struct RisingCase {
    const char *name;
    std::function<void(RunRig &)> setUp;
    TEnding ending;
    int lastPercent;
};

void PrintTo(const RisingCase &c, std::ostream *os) { *os << c.name; }

class ProgressPercent : public ::testing::TestWithParam<RisingCase> {};

TEST_P(ProgressPercent, OnlyRisesWithinARun) {
    const RisingCase &c = GetParam();
    EventRig rig;
    rig.operatorPresent = false;
    rig.expectBlocks = 2;
    c.setUp(rig);
    rig.Click();
    ASSERT_EQ(rig.form->Ending, c.ending);
    EXPECT_EQ(rig.form->gaugePercent->Progress(), 0) << "the window's gauge is reset after the run";
    const std::vector<int> percents = rig.Percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()))
        << ::testing::PrintToString(percents);
    EXPECT_EQ(percents.back(), c.lastPercent);
}

INSTANTIATE_TEST_SUITE_P(
    EventStream, ProgressPercent,
    ::testing::Values(RisingCase{"Success", [](RunRig &) {}, TEnding::Success, 100},
                      RisingCase{"ChecksumMismatch", [](RunRig &r) { r.wrongChecksum = true; }, TEnding::Checksum, 90},
                      RisingCase{"DropMidBlocks", [](RunRig &r) { r.dropAtBlock = 1; }, TEnding::HangUp, 45}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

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

// What the run tells goes both to the event view and to the rig's record
// of what a window would show.
class Tee : public TRunObserver {
public:
    Tee(TRunObserver &a, TRunObserver &b) : a_(a), b_(b) {}
    void LogLine(const std::string &line) override { a_.LogLine(line), b_.LogLine(line); }
    void Box(const std::string &text) override { a_.Box(text), b_.Box(text); }
    void Gauge(int percent) override {
        gauge.push_back(percent);
        a_.Gauge(percent), b_.Gauge(percent);
    }
    void BlocksMoved(const TBlockProgress &p) override { a_.BlocksMoved(p), b_.BlocksMoved(p); }
    TImageVerdict ImageRead(const std::string &name, const uint8_t *image) override {
        b_.ImageRead(name, image);
        return a_.ImageRead(name, image);
    }
    std::vector<int> gauge;  // every value the gauge was set to

private:
    TRunObserver &a_, &b_;
};

// An unattended run: the engine driven directly, shown through the event
// view into a file, with the loader of a window's run.
struct EventRig : RunRig {
    EventRig() {
        EXPECT_TRUE(outFile.open() && errFile.open());
        out = std::make_unique<TOutputStream>(outFile.handle());
        err = std::make_unique<TOutputStream>(errFile.handle());
        view = EventView(*out, *err);
        batch = std::make_unique<TBatchObserver>(*view);
        tee = std::make_unique<Tee>(*batch, observer);
    }
    void Click() override {
        clicks.push_back(now);
        run = std::make_unique<TUploadEngine>(device, *tee, platform);
        run->SetCompressor(TinyCompress);
        run->SetPollMs(form->PollMs);
        run->Listen();
        end = run->Run({"COM1", "/dev/ttyS0"});
    }
    bool RunStopped() override { return !run || run->Stopped(); }
    void StopRunaway() override { run->Cancel(TEnding::Cancelled); }
    QStringList Log() const override { return observer.lines; }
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
    std::unique_ptr<TBatchObserver> batch;
    std::unique_ptr<Tee> tee;
    std::unique_ptr<TUploadEngine> run;
    TRunEnd end;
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
    ASSERT_EQ(rig.end.ending, TEnding::Success);
    QStringList texts;
    for (const QJsonObject &e : rig.Events(Event::Log))
        texts << e.value(Field::Text).toString();
    EXPECT_EQ(texts, rig.Log());
    EXPECT_EQ(texts.filter(QStringLiteral("boot ") + QChar(0x1B) + QStringLiteral("[2J") + QChar(0xA5) + QChar(0x85))
                  .size(),
              1)
        << texts.join(QLatin1Char('\n')).toStdString();
}

// The end event as the event view writes it names a wrong reply as data
// beside the detail's line: the step, what was expected, what came.
TEST(EventStream, EndEventNamesTheWrongReply) {
    EventRig rig;
    rig.device.onWrite = [&rig](const Bytes &w) {
        if (S(w) == "DACO")
            return rig.device.Say(std::string("ST\x01K"), 10);
        rig.Answer(w);
    };
    rig.Click();
    ASSERT_EQ(rig.end.ending, TEnding::Protocol);
    rig.view->Ended(rig.end, 2.5);
    const std::vector<QJsonObject> ends = rig.Events(Event::End);
    ASSERT_EQ(ends.size(), 1u);
    const QJsonObject &end = ends[0];
    EXPECT_EQ(end.value(Field::Status).toInt(), 5);
    EXPECT_EQ(end.value(Field::Ending).toString(), QStringLiteral("Invalid Protocolo"));
    EXPECT_EQ(end.value(Field::Detail).toString(), QStringLiteral("expected REDY after DACO, got 'ST.K' (53 54 01 4B)"));
    EXPECT_EQ(end.value(Field::Step).toString(), QStringLiteral("DACO"));
    EXPECT_EQ(end.value(Field::Expected).toString(), QStringLiteral("REDY"));
    EXPECT_EQ(end.value(Field::Got).toString(), QStringLiteral("ST.K"));
    EXPECT_EQ(end.value(Field::GotHex).toString(), QStringLiteral("53 54 01 4B"));
    EXPECT_FALSE(end.contains(Field::Block)) << "only a block's step says which block";
    EXPECT_EQ(RunEvents::WrongReplyOf(end).got, "ST\x01K");
}

// A run that did not end on the device's answer names none.
TEST(EventStream, EndEventOfASuccessNamesNoReply) {
    EventRig rig;
    rig.Click();
    ASSERT_EQ(rig.end.ending, TEnding::Success);
    rig.view->Ended(rig.end, 2.5);
    const std::vector<QJsonObject> ends = rig.Events(Event::End);
    ASSERT_EQ(ends.size(), 1u);
    for (const QLatin1String field : {Field::Detail, Field::Step, Field::Expected, Field::Got, Field::GotHex})
        EXPECT_FALSE(ends[0].contains(field)) << field.data();
    EXPECT_EQ(RunEvents::WrongReplyOf(ends[0]).step, TWrongReply::TStep::None);
}

// The gauge steps once per 2.5 s while the device writes its flash, at
// either cadence; each step is a progress event.
class FlashWriteWait : public ::testing::TestWithParam<int> {};

TEST_P(FlashWriteWait, GaugeStepsReachTheProgressEvents) {
    EventRig rig;
    rig.form->PollMs = GetParam();
    rig.flashMs = 8000;
    rig.Click();
    ASSERT_EQ(rig.end.ending, TEnding::Success);
    const std::vector<int> &gauge = rig.tee->gauge;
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
    ASSERT_EQ(rig.end.ending, c.ending);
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

namespace {

// A run the time limit ended says where it was: the step it waited at, the
// block by number.
struct DoingCase {
    const char *name;
    std::function<void(EventRig &)> setUp;
    const char *doing;
};

void PrintTo(const DoingCase &c, std::ostream *os) { *os << c.name; }

class TimeLimit : public ::testing::TestWithParam<DoingCase> {};

TEST_P(TimeLimit, EndedRunSaysWhereItWas) {
    const DoingCase &c = GetParam();
    EventRig rig;
    rig.operatorPresent = false;
    c.setUp(rig);
    rig.At(60000, [&rig] { rig.run->RequestCancel(TEnding::TimedOut); });
    rig.runawayMs = 120000;
    rig.Click();
    EXPECT_EQ(rig.end.ending, TEnding::TimedOut);
    EXPECT_EQ(rig.run->Doing(), c.doing);
}

INSTANTIATE_TEST_SUITE_P(
    EventStream, TimeLimit,
    ::testing::Values(
        DoingCase{"SilentDevice", [](EventRig &r) { r.silent = true; }, "waiting for the greeting (BABO)"},
        DoingCase{"NoReplyToNono",
                  [](EventRig &r) {
                      r.device.onWrite = [&r](const Bytes &w) {
                          if (S(w) != "NONO")
                              r.Answer(w);
                      };
                  },
                  "waiting for the reply to NONO"},
        DoingCase{"NoSumForTheSecondBlock",
                  [](EventRig &r) {
                      r.responder.reply = [](int index, int) -> std::optional<std::string> {
                          return index == 1 ? std::optional<std::string>("") : std::nullopt;
                      };
                  },
                  "waiting for the sum of block 2 of 2"},
        DoingCase{"FlashWriteThatNeverEnds", [](EventRig &r) { r.flashMs = 100000; },
                  "waiting for the flash write (END)"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

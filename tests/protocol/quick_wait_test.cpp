// The quick cadence's waits on the toolkit's own pacing: a wait sleeps in
// Qt's wait for events, and what another thread posts to the run's thread (a
// chunk the serial component received, a cancel, a hang-up) wakes it.
#include "RunControl.h"
#include "SerialExchange.h"
#include "Toolkit.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Far beyond what any wait here may take: a pause ends within the test's
// time only on what was handed over, never on its own timer.
constexpr unsigned kLongPauseMs = 60000;
constexpr qint64 kGenerousMs = 20000;

// The port of a run whose device is somebody else's thread: writes go nowhere.
class QuietPort : public TCommPort {
public:
    bool Open() override { return open_ = true; }
    void Close() override { open_ = false; }
    void Drain() override {}
    bool Write(const void *, uint16_t) override { return open_; }
    bool IsOpen() const override { return open_; }

private:
    bool open_ = false;
};

class Boxes : public TRunObserver {
public:
    void LogLine(const std::string &) override {}
    void Box(const std::string &text) override { boxes.push_back(text); }
    std::vector<std::string> boxes;
};

// The unattended run's pacing with every pause stretched to a minute; it
// notes the bound each pause was asked for.
class LongPauses : public TRunPacing {
public:
    void ProcessMessages() override { real.ProcessMessages(); }
    void Sleep(unsigned ms) override { real.Sleep(ms); }
    unsigned PumpUntil(unsigned ms, const std::function<bool()> &changed) override {
        asked.push_back(ms);
        return real.PumpUntil(kLongPauseMs, changed);
    }
    bool WakesOnMessages() const override { return real.WakesOnMessages(); }
    bool OperatorPresent() const override { return real.OperatorPresent(); }

    TBatchPlatform real;
    std::vector<unsigned> asked;
};

// What the device's side does, one thing each time the run's thread goes to
// sleep in its wait for events, posted from a thread of its own as the
// serial component posts.
class Device {
public:
    explicit Device(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {
        QObject::connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock,
                         &context_, [this] {
                             std::lock_guard<std::mutex> lock(m_);
                             ++sleeps_;
                             cv_.notify_all();
                         });
        thread_ = std::thread([this] {
            for (size_t i = 0; i < steps_.size(); ++i) {
                {
                    // A run that never sleeps until a post still gets the
                    // step, late: the wait's bound then tells.
                    std::unique_lock<std::mutex> lock(m_);
                    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sleeps_ > static_cast<int>(i); });
                }
                QMetaObject::invokeMethod(&context_, steps_[i], Qt::QueuedConnection);
            }
        });
    }
    ~Device() { thread_.join(); }

private:
    const std::vector<std::function<void()>> steps_;
    QObject context_;
    std::mutex m_;
    std::condition_variable cv_;
    int sleeps_ = 0;
    std::thread thread_;
};

struct QuickRig {
    QuickRig() {
        port.Open();
        control.Begin();
        control.StartSending();
        exchange.SetPollMs(1);
        exchange.Begin();
        exchange.ResetRing();
        // The greeting has come: from here on the ring keeps answers.
        Receive("BABO");
        pacing.ProcessMessages();
        EXPECT_EQ(exchange.ScanToken().token, "BABO");
        exchange.SendToken("NONO");
    }
    // A chunk from the port, as the serial component hands it over.
    std::function<void()> Chunk(const std::string &bytes) {
        return [this, bytes] {
            exchange.ReceiveData(reinterpret_cast<const uint8_t *>(bytes.data()), uint16_t(bytes.size()));
        };
    }
    void Receive(const std::string &bytes) { QMetaObject::invokeMethod(&context, Chunk(bytes), Qt::QueuedConnection); }

    QObject context;
    QuietPort port;
    Boxes observer;
    LongPauses pacing;
    TRunControl control{port, observer};
    TSerialExchange exchange{port, pacing, control};
};

struct WaitCase {
    const char *name;
    bool flashWait;  // the wait for the flash write's answer
    // What the device's thread posts, one step each time the run sleeps.
    std::function<std::vector<std::function<void()>>(QuickRig &)> device;
    TRead read;
    std::string token;
    TEnding ending;
    size_t pauses;
};
void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

class QuickWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(QuickWait, EndsOnWhatIsHandedOverWhileItSleeps) {
    const WaitCase &c = GetParam();
    QuickRig rig;
    const Device device(c.device(rig));
    QElapsedTimer took;
    took.start();
    const TTokenRead r = c.flashWait ? rig.exchange.ReadEndToken() : rig.exchange.ReadToken();
    const qint64 ms = took.elapsed();
    EXPECT_EQ(r.read, c.read);
    EXPECT_EQ(r.token, c.token);
    EXPECT_EQ(rig.control.End().ending, c.ending);
    // Each pause ended on a post, and none was asked to end sooner than the
    // default cadence would look: the wait does not wake on its own to look.
    EXPECT_EQ(rig.pacing.asked, std::vector<unsigned>(c.pauses, unsigned(kDefaultPollMs)));
    EXPECT_LT(ms, kGenerousMs);
}

INSTANTIATE_TEST_SUITE_P(
    Posted, QuickWait,
    ::testing::Values(
        WaitCase{"AnAnswerInOneChunk", false, [](QuickRig &r) { return std::vector{r.Chunk("STOK")}; },
                 TRead::Answer, "STOK", TEnding::None, 1},
        WaitCase{"AnAnswerInTwoChunks", false,
                 [](QuickRig &r) { return std::vector{r.Chunk("ST"), r.Chunk("OK")}; }, TRead::Answer, "STOK",
                 TEnding::None, 2},
        // A message that changes nothing the wait looks at (a repaint, another
        // timer) puts it back to sleep within the same pause.
        WaitCase{"AnAnswerAfterAnUnrelatedMessage", false,
                 [](QuickRig &r) { return std::vector<std::function<void()>>{[] {}, r.Chunk("STOK")}; },
                 TRead::Answer, "STOK", TEnding::None, 1},
        WaitCase{"TheFlashWritesAnswer", true, [](QuickRig &r) { return std::vector{r.Chunk("END ")}; },
                 TRead::Answer, "END ", TEnding::None, 1},
        // --timeout and the signals cancel through the run's RequestCancel.
        WaitCase{"ATimeLimit", false,
                 [](QuickRig &r) {
                     return std::vector<std::function<void()>>{[&r] { r.control.RequestCancel(TEnding::TimedOut); }};
                 },
                 TRead::Stopped, "", TEnding::TimedOut, 1},
        WaitCase{"ACancelDuringTheFlashWrite", true,
                 [](QuickRig &r) {
                     return std::vector<std::function<void()>>{[&r] { r.control.Cancel(TEnding::Cancelled); }};
                 },
                 TRead::Stopped, "", TEnding::Cancelled, 1},
        // Nobody is there to press Cancel: a dropped line ends the run.
        WaitCase{"AHangUp", false,
                 [](QuickRig &r) { return std::vector<std::function<void()>>{[&r] { r.exchange.LineHungUp(); }}; },
                 TRead::Stopped, "", TEnding::HangUp, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// An answer handed over while the wait looked is read at once: the pause
// hands over what is waiting before it would sleep.
TEST(QuickWait, AnAnswerAlreadyWaitingIsReadWithoutSleeping) {
    QuickRig rig;
    int sleeps = 0;
    QObject watch;
    QObject::connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock, &watch,
                     [&] { ++sleeps; });
    rig.Receive("STOK");
    EXPECT_EQ(rig.exchange.ReadToken().token, "STOK");
    EXPECT_EQ(rig.pacing.asked.size(), 1u);
    EXPECT_EQ(sleeps, 0);
}

// With nothing handed over, a pause ends on its bound, and says how long it slept.
TEST(QuickWait, APauseThatNothingEndsLastsItsBound) {
    TBatchPlatform pacing;
    int looks = 0;
    const unsigned slept = pacing.PumpUntil(20, [&] { return ++looks < 0; });
    EXPECT_GE(slept, 20u);
    EXPECT_LT(slept, unsigned(kGenerousMs));
    EXPECT_GE(looks, 1);
}

}  // namespace

// TComm32 against a pseudo-terminal: the test plays the device on the master
// end, the component opens the slave end by its path.
#include "Comm32.h"
#include "RawNames.h"
#include "pty_line.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

struct TComm32TestAccess {
    static long EventsPosted(const TComm32 &c) { return c.EventsPosted(); }
    static long BytesTaken(const TComm32 &c) { return c.BytesTaken(); }
    static void SetChunkGap(TComm32 &c, int ms) { c.SetChunkGap(ms); }
    static void RaisePortError(TComm32 &c, QSerialPort::SerialPortError e) { c.RaisePortError(int(e)); }
    static void SetDriverQueue(TComm32 &c, std::function<int()> q) { c.SetDriverQueue(std::move(q)); }
};

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const char kAlreadyOpen[] = "Already have a comm file open";

QByteArray Pattern(int size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((seed * 131 + i * 7 + i / 251) & 0xFF);
    return bytes;
}

int Lines(const std::string &text) { return int(std::count(text.begin(), text.end(), '\n')); }

bool Contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// An open that fails says why in exactly one line on standard error.
void ExpectRefusedWithOneLine(TComm32 &comm, const char *cause) {
    CaptureStderr();
    EXPECT_FALSE(comm.Open());
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_TRUE(Contains(err, cause)) << err;
    EXPECT_FALSE(comm.IsOpen());
    // The same words are kept for the window's log.
    EXPECT_FALSE(comm.LastOpenError.empty());
    EXPECT_TRUE(Contains(err, (": " + comm.LastOpenError + "\n").c_str())) << err;
}

// What the component raised, in the order the window's thread saw it.
struct Event {
    bool hangup = false;
    QByteArray data;
    TObject *sender = nullptr;
};

class Comm32Line : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.ok());
        Watch(comm);
    }

    void Watch(TComm32 &c) {
        c.CommPorts = 0;
        c.Device = CoreName(line.slavePath());
        c.OnReceiveData = [this](const uint8_t *buffer, uint16_t length) {
            events.push_back({false, QByteArray(reinterpret_cast<const char *>(buffer), length), nullptr});
        };
        c.OnRequestHangup = [this](TObject *sender) { events.push_back({true, {}, sender}); };
    }

    std::vector<QByteArray> Chunks() const {
        std::vector<QByteArray> chunks;
        for (const Event &e : events)
            if (!e.hangup)
                chunks.push_back(e.data);
        return chunks;
    }
    qsizetype BytesReceived() const {
        qsizetype n = 0;
        for (const Event &e : events)
            n += e.data.size();
        return n;
    }
    int Hangups() const { return int(std::count_if(events.begin(), events.end(), [](const Event &e) { return e.hangup; })); }
    long Posted() const { return TComm32TestAccess::EventsPosted(comm); }

    // Opens with a chunk gap long enough that bytes wait in it while the test
    // acts, and has the device say `bytes`; returns once the component has
    // read them all, before it has handed any of them over.
    void OpenAndHoldInTheGap(const QByteArray &bytes) {
        TComm32TestAccess::SetChunkGap(comm, 500);
        const long taken = TComm32TestAccess::BytesTaken(comm), posted = Posted();
        ASSERT_TRUE(comm.Open());
        ASSERT_TRUE(line.Send(bytes));
        ASSERT_TRUE(
            WaitWithoutEvents([&] { return TComm32TestAccess::BytesTaken(comm) >= taken + bytes.size(); }));
        ASSERT_EQ(Posted(), posted);
    }

    // Collects what the component sent until `size` bytes are in.
    QByteArray Collect(qsizetype size) {
        QByteArray got;
        PumpUntil([&] {
            got += line.Received();
            return got.size() >= size;
        });
        return got;
    }

    PtyLine line;
    TComm32 comm;
    std::vector<Event> events;
};

// ------------------------------------------------------------------ names

TEST(CommPortMap, NamesTtySByOrdinal) {
    const struct {
        TCommPorts ordinal;
        const char *path;
    } defaults[] = {{0, "/dev/ttyS0"}, {5, "/dev/ttyS5"}, {127, "/dev/ttyS127"}, {128, ""}, {255, ""}, {-1, ""}};
    for (const auto &c : defaults)
        EXPECT_EQ(CommPortPath(c.ordinal), QString::fromLatin1(c.path)) << c.ordinal;
}

// ------------------------------------------------------------------- open

TEST(Comm32Open, RefusesWhatIsNoSerialPortWithOneLineOfCause) {
    QTemporaryFile regular;
    ASSERT_TRUE(regular.open());
    struct stat st {};
    ASSERT_NE(::stat("/dev/ttyS127", &st), 0) << "this host has a /dev/ttyS127; the unmapped case needs none";

    const struct {
        const char *what;
        TCommPorts ordinal;
        QString mapTo;  // for COM1; empty leaves the default
        const char *cause;
        QString typed = {};  // what the window's list showed
    } cases[] = {
        {"missing device", 0, QStringLiteral("/nonexistent/ttyX"), "No such file or directory"},
        {"regular file", 0, regular.fileName(), "not a serial device"},
        {"directory", 0, QDir::tempPath(), "not a serial device"},
        {"character device that is no terminal", 0, QStringLiteral("/dev/null"), "not a serial port"},
        {"unmapped ordinal", 127, QString(), "/dev/ttyS127"},
        {"no device", 255, QString(), "no such port"},
        {"negative ordinal", -1, QString(), "no such port"},
        {"typed name that is no item", 255, QString(), "cannot open \"COM9x\": no such item in the port list",
         QStringLiteral("COM9x")},
        {"typed name of a port that is absent", 127, QString(), "COM128 (/dev/ttyS127)", QStringLiteral("COM128")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TComm32 comm;
        comm.CommPorts = c.ordinal;
        // The device the choice designates: COM1's as given, else the ordinal's own.
        comm.Device = CoreName(!c.mapTo.isEmpty() ? c.mapTo : CommPortPath(c.ordinal));
        comm.PortText = CoreName(c.typed);
        ExpectRefusedWithOneLine(comm, c.cause);
        EXPECT_FALSE(comm.Write("x", 1));
    }
}

TEST_F(Comm32Line, AppliesTheLineSettings) {
    // A pseudo-terminal keeps the speed, the stop bits and odd-versus-even,
    // but its driver forces 8 data bits and clears the parity enable, so
    // those two cannot be read back here.
    const struct {
        const char *what;
        bool defaults;
        TBaudRates baud;
        TDataBits bits;
        TParities parity;
        TStopBits stop;
        speed_t speed;
        bool odd;
        bool twoStop;
    } cases[] = {
        {"defaults: 9600 8N1", true, {}, {}, {}, {}, B9600, false, false},
        {"the window's 115200 8N1", false, TBaudRates::_115200, TDataBits::_8, TParities::None, TStopBits::_1,
         B115200, false, false},
        {"7E2", false, TBaudRates::_9600, TDataBits::_7, TParities::Even, TStopBits::_2, B9600, false, true},
        {"5O1", false, TBaudRates::_57600, TDataBits::_5, TParities::Odd, TStopBits::_1, B57600, true, false},
        {"300 8N2", false, TBaudRates::_300, TDataBits::_8, TParities::None, TStopBits::_2, B300, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TComm32 port;
        port.Device = CoreName(line.slavePath());
        if (!c.defaults) {
            port.BaudRates = c.baud;
            port.DataBits = c.bits;
            port.Parities = c.parity;
            port.StopBits = c.stop;
        }
        ASSERT_TRUE(port.Open());
        termios t{};
        ASSERT_TRUE(line.SlaveSettings(&t));
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << "no hardware flow control";
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << "no software flow control";
        port.Close();
    }
}

TEST_F(Comm32Line, RefusesSettingsLinuxCannotDo) {
    const struct {
        const char *what;
        TDataBits bits;
        TStopBits stop;
        const char *cause;
    } cases[] = {
        {"4 data bits", TDataBits::_4, TStopBits::_1, "data bits"},
        {"1.5 stop bits", TDataBits::_8, TStopBits::_1_5, "stop bits"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        comm.DataBits = c.bits;
        comm.StopBits = c.stop;
        ExpectRefusedWithOneLine(comm, c.cause);
    }
    comm.DataBits = TDataBits::_8;
    comm.StopBits = TStopBits::_1;
    EXPECT_TRUE(comm.Open()) << "a refused open leaves nothing held";
}

TEST_F(Comm32Line, SecondComponentCannotOpenAHeldPort) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("by-id-link"));
    ASSERT_TRUE(QFile::link(line.slavePath(), link));

    ASSERT_TRUE(comm.Open());
    {
        TComm32 other;
        for (const QString &device : {line.slavePath(), link}) {
            SCOPED_TRACE(device == link ? "through a link" : "same path");
            other.Device = CoreName(device);
            ExpectRefusedWithOneLine(other, "another program holds the port");
        }
        other.Device = CoreName(line.slavePath());

        comm.Close();
        EXPECT_TRUE(other.Open()) << "Close lets go of the port";
        EXPECT_TRUE(other.LastOpenError.empty()) << "an open that succeeds leaves no cause behind";
    }
    EXPECT_TRUE(comm.Open()) << "destroying an open component lets go of the port";
}

TEST_F(Comm32Line, SecondProcessCannotOpenAHeldPort) {
    const auto tryOpen = [this](QByteArray *err) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--try-open"), line.slavePath()});
        if (!child.waitForFinished(20000) || child.exitStatus() != QProcess::NormalExit)
            return -1;
        *err = child.readAllStandardError();
        return child.exitCode();
    };
    ASSERT_TRUE(comm.Open());
    QByteArray err;
    EXPECT_EQ(tryOpen(&err), 1);
    EXPECT_TRUE(err.contains("another program holds the port")) << err.constData();
    comm.Close();
    EXPECT_EQ(tryOpen(&err), 0) << err.constData();
}

TEST_F(Comm32Line, RefusedDeviceNamesTheGroupThatMayOpenIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to try the open as someone outside the device's group";
    // The device belongs to a group of serial users, as a distribution's are.
    const struct group *owner = ::getgrnam("uucp");
    if (!owner)
        owner = ::getgrnam("dialout");
    if (!owner)
        GTEST_SKIP() << "no dialout or uucp group on this machine";
    const std::string group = owner->gr_name;
    const QByteArray slave = QFile::encodeName(line.slavePath());
    ASSERT_EQ(::chown(slave.constData(), 0, owner->gr_gid), 0);
    ASSERT_EQ(::chmod(slave.constData(), 0660), 0);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--try-open-as-nobody"), line.slavePath()});
    ASSERT_TRUE(child.waitForFinished(20000));
    const std::string err = child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 1) << err;
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_TRUE(Contains(err, "Permission denied")) << err;
    EXPECT_TRUE(Contains(err, ("add your user to the " + group + " group (sudo usermod -aG " + group + " $USER)").c_str()))
        << err;
}

TEST_F(Comm32Line, OpenWhileOpenThrowsAndKeepsThePort) {
    ASSERT_TRUE(comm.Open());
    try {
        comm.Open();
        ADD_FAILURE() << "no exception";
    } catch (const ECommsError &e) {
        EXPECT_STREQ(e.what(), kAlreadyOpen);
    }
    EXPECT_TRUE(comm.IsOpen());
    ASSERT_TRUE(comm.Write("ok", 2));
    EXPECT_EQ(Collect(2), QByteArray("ok"));
}

TEST_F(Comm32Line, StartClickedAgainWhileOpeningIsRefused) {
    std::string nested = "not run";
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                nested = comm.Open() ? "opened" : "failed";
            } catch (const ECommsError &e) {
                nested = e.what();
            }
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(comm.Open());
    EXPECT_EQ(nested, kAlreadyOpen);
}

TEST_F(Comm32Line, CloseWhileOpeningMakesOpenFail) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { comm.Close(); }, Qt::QueuedConnection);
    EXPECT_FALSE(comm.Open());
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_FALSE(comm.Write("x", 1));
    EXPECT_TRUE(comm.Open()) << "the interrupted open left nothing held";
}

// ----------------------------------------------------------------- writes

TEST_F(Comm32Line, QueuedWritesArriveWholeAndInOrder) {
    ASSERT_TRUE(comm.Open());
    const int sizes[] = {1, 3500, 3500, 17, 3500, 65535, 3500, 4096, 2, 3500, 3500, 3500};
    QByteArray expected;
    std::vector<char> buffer(65535);  // reused at once, as the window does
    int seed = 0;
    for (int round = 0; round < 3; ++round) {
        for (int size : sizes) {
            const QByteArray bytes = Pattern(size, ++seed);
            std::copy(bytes.begin(), bytes.end(), buffer.begin());
            ASSERT_TRUE(comm.Write(buffer.data(), uint16_t(size)));
            std::fill(buffer.begin(), buffer.end(), '\xEE');
            expected += bytes;
        }
    }
    const QByteArray got = Collect(expected.size());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes differ from offset "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
}

TEST_F(Comm32Line, WriteWithoutAnOpenPortSendsNothing) {
    EXPECT_FALSE(comm.Write("a", 1));
    ASSERT_TRUE(comm.Open());
    comm.Close();
    EXPECT_FALSE(comm.Write("b", 1));
    EXPECT_TRUE(line.Received().isEmpty());
}

// -------------------------------------------------------------- receiving

TEST_F(Comm32Line, OneBurstArrivesAsOneChunk) {
    ASSERT_TRUE(comm.Open());
    // As long as a chunk may be, and small enough to sit in the terminal's
    // input buffer whole.
    const QByteArray burst = Pattern(kCommChunkMax);
    ASSERT_TRUE(line.Send(burst));
    ASSERT_TRUE(PumpUntil([&] { return BytesReceived() >= burst.size(); }));
    ASSERT_EQ(Chunks().size(), 1u);
    EXPECT_TRUE(Chunks()[0] == burst);
}

TEST_F(Comm32Line, BurstsAfterAPauseArriveAsSeparateChunks) {
    ASSERT_TRUE(comm.Open());
    const QByteArray first("ACK1"), second = Pattern(700, 3);
    ASSERT_TRUE(line.Send(first));
    ASSERT_TRUE(PumpUntil([&] { return Chunks().size() == 1; }));
    ASSERT_TRUE(line.Send(second));
    ASSERT_TRUE(PumpUntil([&] { return BytesReceived() >= first.size() + second.size(); }));
    const std::vector<QByteArray> expected{first, second};
    EXPECT_TRUE(Chunks() == expected);
}

TEST_F(Comm32Line, BytesPacedCloserThanTheGapArriveAsOneChunk) {
    // A byte every 2 ms for 60 ms: the gap counts from the last byte, so it
    // never runs out until the device stops.
    ASSERT_TRUE(comm.Open());
    const QByteArray paced = Pattern(30, 5);
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    for (char byte : paced) {
        ASSERT_TRUE(line.Send(QByteArray(1, byte)));
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (longest >= std::chrono::milliseconds(8))
        GTEST_SKIP() << "the machine is too busy to pace bytes closer than the gap";
    ASSERT_TRUE(PumpUntil([&] { return BytesReceived() >= paced.size(); }));
    ASSERT_EQ(Chunks().size(), 1u);
    EXPECT_TRUE(Chunks()[0] == paced);
}

TEST_F(Comm32Line, LongBurstIsCutIntoChunksOfAtMostTheLimit) {
    ASSERT_TRUE(comm.Open());
    const QByteArray burst = Pattern(40000, 9);
    ASSERT_TRUE(line.Send(burst));
    ASSERT_TRUE(PumpUntil([&] { return BytesReceived() >= burst.size(); }));
    QByteArray joined;
    bool fullChunk = false;
    for (const QByteArray &chunk : Chunks()) {
        EXPECT_LE(chunk.size(), kCommChunkMax);
        fullChunk = fullChunk || chunk.size() == kCommChunkMax;
        joined += chunk;
    }
    EXPECT_TRUE(fullChunk) << "a steady stream fills chunks to the limit";
    EXPECT_TRUE(joined == burst);
}

// With the component's own gap held for a minute, a chunk that waited for it
// would never arrive while the test looks: a full chunk goes to the reader at
// once, and so does every read for a reader that looks more often than the
// usual gap.
struct PromptChunkCase {
    const char *name;
    int readerCadenceMs;
    QByteArray bytes;
};

void PrintTo(const PromptChunkCase &c, std::ostream *os) { *os << c.name; }

class Comm32Prompt : public Comm32Line, public testing::WithParamInterface<PromptChunkCase> {};

TEST_P(Comm32Prompt, ChunkArrivesWithoutWaitingForTheComponentsGap) {
    const PromptChunkCase &c = GetParam();
    TComm32TestAccess::SetChunkGap(comm, 60000);
    comm.ReaderCadenceMs = c.readerCadenceMs;
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(line.Send(c.bytes));
    ASSERT_TRUE(PumpUntil([&] { return BytesReceived() >= c.bytes.size(); }, 20000))
        << BytesReceived() << " of " << c.bytes.size() << " bytes arrived";
    ASSERT_EQ(Chunks().size(), 1u);
    EXPECT_TRUE(Chunks()[0] == c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Comm32Line, Comm32Prompt,
    testing::Values(PromptChunkCase{"FullChunk", 0, Pattern(kCommChunkMax, 4)},
                    PromptChunkCase{"ReplyToAQuickReader", 1, QByteArray("ACK1")},
                    PromptChunkCase{"ReplyToAReaderLookingEvery5Ms", 5, QByteArray("REDY")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Comm32Line, ChunksHandedOverBeforeCloseAreStillDelivered) {
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(line.Send("still here"));
    // Not pumping: the chunk stays queued for this thread across the Close.
    ASSERT_TRUE(WaitWithoutEvents([&] { return Posted() >= 1; }));
    comm.Close();
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    ASSERT_EQ(Chunks().size(), 1u);
    EXPECT_EQ(Chunks()[0], QByteArray("still here"));
    EXPECT_EQ(Hangups(), 0);
}

TEST_F(Comm32Line, CloseHandsOverTheBytesWaitingInTheGap) {
    OpenAndHoldInTheGap("END ");
    comm.Close();
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    PumpFor(30);
    ASSERT_EQ(Chunks().size(), 1u);
    EXPECT_EQ(Chunks()[0], QByteArray("END "));
    EXPECT_EQ(Hangups(), 0);
}

// ---------------------------------------------------------------- hang-up

TEST_F(Comm32Line, LineDropRaisesOneHangupAfterTheDataReadBeforeIt) {
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(line.Send("last words"));
    ASSERT_TRUE(WaitWithoutEvents([&] { return Posted() >= 1; }));
    line.Drop();
    ASSERT_TRUE(PumpUntil([&] { return Hangups() >= 1; }));
    PumpFor(30);  // room for a repeat, which must not come
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data, QByteArray("last words"));
    EXPECT_TRUE(events[1].hangup);
    EXPECT_EQ(events[1].sender, static_cast<TObject *>(&comm));
    EXPECT_TRUE(comm.IsOpen()) << "the window closes the port itself";

    // After Close the component serves a new line.
    comm.Close();
    PtyLine next;
    ASSERT_TRUE(next.ok());
    comm.Device = CoreName(next.slavePath());
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(comm.Write("again", 5));
    QByteArray got;
    EXPECT_TRUE(PumpUntil([&] {
        got += next.Received();
        return got == "again";
    }));
    EXPECT_EQ(Hangups(), 1);
}

TEST_F(Comm32Line, LineDropWhileBytesWaitInTheGapHandsThemOverFirst) {
    OpenAndHoldInTheGap("last words");
    line.Drop();
    ASSERT_TRUE(PumpUntil([&] { return Hangups() >= 1; }));
    PumpFor(30);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data, QByteArray("last words"));
    EXPECT_TRUE(events[1].hangup);
}

TEST_F(Comm32Line, PortErrorsThatEndTheLineRaiseOneHangupAfterTheDataReadBeforeIt) {
    // An unplugged USB adapter is a ResourceError; no pseudo-terminal raises one.
    const struct {
        const char *what;
        QSerialPort::SerialPortError error;
        int hangups;
    } cases[] = {
        {"unplugged", QSerialPort::ResourceError, 1},
        {"read failed", QSerialPort::ReadError, 1},
        {"time-out, which is no failure", QSerialPort::TimeoutError, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        OpenAndHoldInTheGap("tail");
        TComm32TestAccess::RaisePortError(comm, c.error);
        TComm32TestAccess::RaisePortError(comm, c.error);  // a failed port may go on reporting
        ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }, 5000));
        PumpFor(30);
        ASSERT_GE(events.size(), 1u);
        EXPECT_EQ(events[0].data, QByteArray("tail"));
        EXPECT_EQ(Hangups(), c.hangups);
        if (c.hangups) {
            EXPECT_TRUE(events.back().hangup);
        }
        comm.Close();
    }
}

// The last words of a run: what was queued before Drain reaches the device
// even though the port closes right after, many writes as one.
TEST_F(Comm32Line, DrainThenCloseDeliversEveryQueuedByte) {
    ASSERT_TRUE(comm.Open());
    QByteArray sent;
    for (int i = 0; i < 50; ++i) {
        const QByteArray token = QByteArray::number(1000 + i);
        ASSERT_TRUE(comm.Write(token.constData(), uint16_t(token.size())));
        sent += token;
    }
    ASSERT_TRUE(comm.Write("ERR ", 4));
    sent += "ERR ";
    comm.Drain();
    comm.Close();
    EXPECT_EQ(Collect(sent.size()), sent);
}

// A device that stops reading after its last answer: what is queued for it
// never leaves. The drain gives up after the queued bytes' time at the line
// rate plus half a second, and a close meanwhile (Cancel, a signal, a time
// limit, all handled while the drain waits) ends it at once.
TEST_F(Comm32Line, DrainToADeviceThatStopsReadingIsBounded) {
    constexpr int kWrites = 60;  // 210,000 bytes: far more than the line itself holds
    constexpr qint64 kBytes = qint64(kWrites) * 3500;
    constexpr qint64 kBoundMs = kBytes * 10 * 1000 / 921600 + 500;
    for (const bool closeMeanwhile : {false, true}) {
        SCOPED_TRACE(closeMeanwhile ? "closed meanwhile" : "left to its bound");
        TComm32 quick;
        Watch(quick);
        quick.BaudRates = TBaudRates::_921600;
        ASSERT_TRUE(quick.Open());
        const QByteArray block(3500, 'x');
        for (int i = 0; i < kWrites; ++i)
            ASSERT_TRUE(quick.Write(block.constData(), uint16_t(block.size())));
        // Should the bound be lost, this ends the test instead of hanging it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] { quick.Close(); });
        watchdog.start(closeMeanwhile ? 100 : int(kBoundMs) + 3000);
        QElapsedTimer t;
        t.start();
        quick.Drain();
        const qint64 took = t.elapsed();
        if (closeMeanwhile) {
            EXPECT_LT(took, 1000) << "the close did not end the drain";
            EXPECT_FALSE(quick.IsOpen());
        } else {
            EXPECT_LE(took, kBoundMs + 1000) << "the drain lost its bound";
            EXPECT_TRUE(quick.IsOpen());
        }
        t.restart();
        quick.Close();
        EXPECT_LT(t.elapsed(), 1000) << "the close waited on what the device never read";
    }
}

// The driver's own queue, which a pseudo-terminal always reports empty. One
// that empties is waited for; one that never does (an adapter its device
// holds off for good) holds the drain no longer than the bytes' time at the
// line rate plus half a second.
struct DriverQueueCase {
    const char *name;
    int held;             // bytes the driver reports
    int looksUntilEmpty;  // -1: never empties
};

void PrintTo(const DriverQueueCase &c, std::ostream *os) { *os << c.name; }

class Comm32DriverQueue : public Comm32Line, public testing::WithParamInterface<DriverQueueCase> {};

TEST_P(Comm32DriverQueue, IsWaitedForWithinItsBound) {
    const DriverQueueCase &c = GetParam();
    const qint64 boundMs = qint64(c.held) * 10 * 1000 / 115200 + 500;
    std::atomic<int> looks{0}, emptyLooks{0};
    TComm32TestAccess::SetDriverQueue(comm, [&]() -> int {
        if (c.looksUntilEmpty >= 0 && ++looks > c.looksUntilEmpty) {
            ++emptyLooks;
            return 0;
        }
        return c.held;
    });
    comm.BaudRates = TBaudRates::_115200;
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(comm.Write("ERR ", 4));
    // Should the bound be lost, this ends the drain instead of hanging the test.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] { comm.Close(); });
    watchdog.start(int(boundMs) + 10000);
    QElapsedTimer t;
    t.start();
    comm.Drain();
    const qint64 took = t.elapsed();
    EXPECT_TRUE(comm.IsOpen()) << "the drain ended only when the port was closed";
    if (c.looksUntilEmpty < 0) {
        EXPECT_GE(took, boundMs) << "the drain gave up before its bound";
    } else {
        EXPECT_GE(emptyLooks.load(), 1) << "the drain ended before the driver's queue was empty";
    }
    comm.Close();
}

INSTANTIATE_TEST_SUITE_P(Drain, Comm32DriverQueue,
                         testing::Values(DriverQueueCase{"Empties", 60000, 5},
                                         DriverQueueCase{"NeverEmpties", 2000, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Comm32Line, DrainWithNothingOpenReturnsAtOnce) {
    comm.Drain();
    ASSERT_TRUE(comm.Open());
    comm.Close();
    comm.Drain();
    EXPECT_FALSE(comm.IsOpen());
}

TEST_F(Comm32Line, CloseNeverRaisesHangup) {
    ASSERT_TRUE(comm.Open());
    comm.Close();
    // Close waited for the worker: whatever it posted is queued by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(Hangups(), 0) << "closing a healthy line";

    ASSERT_TRUE(comm.Open());
    line.Drop();
    ASSERT_TRUE(WaitWithoutEvents([&] { return Posted() >= 1; }));  // the hang-up is queued
    comm.Close();
    QCoreApplication::processEvents();
    EXPECT_EQ(Hangups(), 0) << "the hang-up of a port closed since";
}

}  // namespace

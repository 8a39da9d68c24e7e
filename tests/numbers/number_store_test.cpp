// The store of numbers handed out: one past the last, never one twice, two
// processes that race for numbers each get their own, and a lock another
// process holds is waited for no longer than the take is told.
#include "NumberStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A take of a store nobody else holds: the wait for its lock never matters.
const TStoreWait kNoRival{{}, 5};

// A store named in UTF-8: its bytes and its name in messages are one.
TTakeResult TakeAt(const QString &path, quint64 first, quint64 last, quint64 *number, QString *error,
                   const TStoreWait &wait = kNoRival) {
    return TakeNumber(QFile::encodeName(path), path, first, last, number, error, wait);
}

class NumberStore : public ::testing::Test {
protected:
    QString Path() const { return dir_.filePath(QString::fromLatin1(kNumberStoreName)); }
    // The result of a take, with the number when one was taken.
    std::pair<TTakeResult, quint64> Take(quint64 first, quint64 last) {
        quint64 number = 0;
        QString error;
        const TTakeResult r = TakeAt(Path(), first, last, &number, &error);
        EXPECT_EQ(error.isEmpty(), r != TTakeResult::Failed) << error.toStdString();
        return {r, number};
    }
    QByteArray Content() const {
        QFile f(Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void Write(const QByteArray &content) {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QTemporaryDir dir_;
};

using Took = std::pair<TTakeResult, quint64>;
constexpr auto kTaken = TTakeResult::Taken;
constexpr auto kExhausted = TTakeResult::Exhausted;

TEST_F(NumberStore, HandsOutTheRangeInOrderThenIsExhausted) {
    EXPECT_EQ(Take(100, 102), Took(kTaken, 100));
    EXPECT_EQ(Take(100, 102), Took(kTaken, 101));
    EXPECT_EQ(Take(100, 102), Took(kTaken, 102));
    const QByteArray full = Content();
    EXPECT_EQ(full, "00000000000000000102\n");
    EXPECT_EQ(Take(100, 102).first, kExhausted);
    EXPECT_EQ(Content(), full);  // an exhausted take changes nothing
}

struct RangeMove {
    const char *name;
    quint64 first, last;
    Took took;
};

void PrintTo(const RangeMove &c, std::ostream *os) { *os << c.name; }

class NumberStoreRange : public NumberStore, public ::testing::WithParamInterface<RangeMove> {};

// After 1..10 were handed out, a run with another range.
TEST_P(NumberStoreRange, AfterTheFirstTen) {
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Take(1, 10).first, kTaken);
    EXPECT_EQ(Take(GetParam().first, GetParam().last), GetParam().took);
}

INSTANTIATE_TEST_SUITE_P(
    Moved, NumberStoreRange,
    ::testing::Values(RangeMove{"Widened", 1, 20, {kTaken, 11}},
                      RangeMove{"StartsHigher", 500, 600, {kTaken, 500}},
                      // Numbers handed out once are never handed out again.
                      RangeMove{"MovedBelow", 1, 5, {kExhausted, 0}},
                      RangeMove{"OverlapsTheEnd", 8, 12, {kTaken, 11}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NumberStore, LastNumberOfSixtyFourBitsIsHandedOutOnce) {
    const quint64 max = ~quint64(0);
    EXPECT_EQ(Take(max, max), Took(kTaken, max));
    EXPECT_EQ(Take(max, max).first, kExhausted);
    EXPECT_EQ(Take(0, max).first, kExhausted);
}

struct Damaged {
    const char *name;
    QByteArray content;
};

void PrintTo(const Damaged &c, std::ostream *os) { *os << c.name; }

class NumberStoreDamaged : public NumberStore, public ::testing::WithParamInterface<Damaged> {};

// A store nobody can read never starts again from the first number.
TEST_P(NumberStoreDamaged, IsRefusedAndLeftAlone) {
    Write(GetParam().content);
    quint64 number = 0;
    QString error;
    EXPECT_EQ(TakeAt(Path(), 1, 100, &number, &error), TTakeResult::Failed);
    EXPECT_TRUE(error.contains(Path())) << error.toStdString();
    EXPECT_EQ(Content(), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Store, NumberStoreDamaged,
    ::testing::Values(Damaged{"Text", "hello\n"}, Damaged{"Short", "42\n"},
                      Damaged{"Zeroed", QByteArray(21, '\0')},
                      Damaged{"Longer", "00000000000000000042\n7\n"},
                      Damaged{"NoLineEnd", "000000000000000000042"},
                      Damaged{"Signed", "+0000000000000000005\n"},
                      Damaged{"NineteenDigitsAndCrLf", "0000000000000000005\r\n"},
                      Damaged{"Blank", " 0000000000000000005\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NumberStore, FolderThatIsNotThereIsNamed) {
    quint64 number = 0;
    QString error;
    const QString path = dir_.filePath(QStringLiteral("gone/store.txt"));
    EXPECT_EQ(TakeAt(path, 1, 100, &number, &error), TTakeResult::Failed);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
}

// Processes on one PC take numbers at the same time: together they get
// every number of the range, each exactly once.
TEST_F(NumberStore, ProcessesRacingGetEveryNumberOnce) {
    constexpr int kProcesses = 3;
    constexpr quint64 kFirst = 1000, kLast = 1299;
    std::vector<int> pipes;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            quint64 number = 0;
            QString error;
            TTakeResult r;
            while ((r = TakeAt(Path(), kFirst, kLast, &number, &error)) == TTakeResult::Taken)
                if (::write(fds[1], &number, sizeof number) != sizeof number)
                    ::_exit(2);
            ::_exit(r == TTakeResult::Exhausted ? 0 : 1);
        }
        ::close(fds[1]);
        pipes.push_back(fds[0]);
        children.push_back(pid);
    }
    std::vector<quint64> all;
    for (const int fd : pipes) {
        quint64 number;
        while (::read(fd, &number, sizeof number) == sizeof number)
            all.push_back(number);
        ::close(fd);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kLast - kFirst + 1);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], kFirst + i) << "a number handed out twice or skipped";
}

// Another process holds the store's lock (a run stopped in a debugger, a
// script's flock): the take waits for it while it is told to, and a take
// given up takes no number.
struct LockCase {
    const char *name;
    int seconds;        // the wait's bound
    int stopAtLook;     // the stop says true from this look on; 0: never
    int releaseAtLook;  // the holder lets go at this look; 0: never, -1: before the take
    TTakeResult result;
    quint64 number;     // taken, or what the store still holds
    const char *says;   // in the error, after "number store PATH: "; %1 the holder
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class NumberStoreHeld : public NumberStore, public ::testing::WithParamInterface<LockCase> {
protected:
    void SetUp() override {
        Write("00000000000000000041\n");
        // A lock of its own open file: held against this process's takes too.
        holder_ = ::open(QFile::encodeName(Path()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder_, 0);
        ASSERT_EQ(::flock(holder_, LOCK_EX | LOCK_NB), 0);
    }
    void TearDown() override { Release(); }
    void Release() {
        if (holder_ >= 0)
            ::close(holder_);
        holder_ = -1;
    }
    int holder_ = -1;
};

TEST_P(NumberStoreHeld, WaitsAsToldAndTakesNothingGivenUp) {
    const LockCase &c = GetParam();
    if (c.releaseAtLook < 0)
        Release();
    int looks = 0;
    const TStoreWait wait{[&] {
                              ++looks;
                              if (looks == c.releaseAtLook)
                                  Release();
                              return c.stopAtLook > 0 && looks >= c.stopAtLook;
                          },
                          c.seconds};
    quint64 number = 0;
    QString error;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(TakeAt(Path(), 1, 100, &number, &error, wait), c.result) << error.toStdString();
    const qint64 ms = t.elapsed();
    Release();
    if (c.result == TTakeResult::Taken) {
        EXPECT_EQ(number, c.number);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    } else {
        const QString says = QStringLiteral("number store %1: ").arg(Path()) +
                             QString::fromUtf8(c.says).replace(
                                 QLatin1String("%1"), QStringLiteral("process %1 (numbers_tests)").arg(::getpid()));
        EXPECT_EQ(error, says);
    }
    EXPECT_EQ(Content(), QByteArray::number(c.number).rightJustified(20, '0') + '\n');
    // Given up by its bound, not before it; given up by the stop or had once
    // freed, long before it (a generous margin for a loaded machine).
    if (c.stopAtLook == 0 && c.releaseAtLook == 0)
        EXPECT_GE(ms, c.seconds * 1000);
    else
        EXPECT_LT(ms, c.seconds * 1000 / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Lock, NumberStoreHeld,
    ::testing::Values(LockCase{"GivenUpAfterItsBound", 1, 0, 0, TTakeResult::Failed, 41,
                               "cannot lock it: %1 has held it for 1 s"},
                      LockCase{"GivenUpWhenTheRunStops", 60, 3, 0, TTakeResult::Failed, 41,
                               "given up waiting for its lock, which %1 holds: the run was cancelled"},
                      LockCase{"TakenOnceFreed", 60, 0, 3, TTakeResult::Taken, 42, ""},
                      // A cancel that comes as the lock is had takes no number either.
                      LockCase{"NoneTakenAfterAStop", 60, 1, -1, TTakeResult::Failed, 41,
                               "the run was cancelled"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

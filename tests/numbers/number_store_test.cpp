// The store of numbers handed out: one past the last, never one twice, two
// processes that race for numbers each get their own, and a lock another
// process holds is waited for no longer than the take is told.
#include "NumberStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A take of a store nobody else holds: the wait for its lock never matters.
const TStoreWait kNoRival{{}, 5};

// A store named in UTF-8: its bytes and its name in messages are one.
TTakeResult TakeAt(const std::string &path, uint64_t first, uint64_t last, uint64_t *number, std::string *error,
                   const TStoreWait &wait = kNoRival) {
    return TakeNumber(path, path, first, last, number, error, wait);
}

// The store's record for `number`: twenty digits and a line feed.
std::string Record(uint64_t number) {
    const std::string digits = std::to_string(number);
    return std::string(20 - digits.size(), '0') + digits + '\n';
}

// A store in a folder of its own, gone with the test.
class NumberStore : public ::testing::Test {
protected:
    NumberStore() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/numbers-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "no folder for the store: " << pattern;
        else
            dir_ = pattern;
    }
    ~NumberStore() override {
        if (dir_.empty())
            return;
        ::unlink(Path().c_str());
        ::rmdir(dir_.c_str());
    }
    std::string Path() const { return dir_ + '/' + kNumberStoreName; }
    // The result of a take, with the number when one was taken.
    std::pair<TTakeResult, uint64_t> Take(uint64_t first, uint64_t last) {
        uint64_t number = 0;
        std::string error;
        const TTakeResult r = TakeAt(Path(), first, last, &number, &error);
        EXPECT_EQ(error.empty(), r != TTakeResult::Failed) << error;
        return {r, number};
    }
    std::string Content() const {
        std::ifstream f(Path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    void Write(const std::string &content) {
        std::ofstream f(Path(), std::ios::binary | std::ios::trunc);
        f << content;
        f.close();
        ASSERT_TRUE(f) << Path();
    }
    std::string dir_;
};

using Took = std::pair<TTakeResult, uint64_t>;
constexpr auto kTaken = TTakeResult::Taken;
constexpr auto kExhausted = TTakeResult::Exhausted;

TEST_F(NumberStore, HandsOutTheRangeInOrderThenIsExhausted) {
    EXPECT_EQ(Take(100, 102), Took(kTaken, 100));
    EXPECT_EQ(Take(100, 102), Took(kTaken, 101));
    EXPECT_EQ(Take(100, 102), Took(kTaken, 102));
    const std::string full = Content();
    EXPECT_EQ(full, Record(102));
    EXPECT_EQ(Take(100, 102).first, kExhausted);
    EXPECT_EQ(Content(), full);  // an exhausted take changes nothing
}

struct RangeMove {
    const char *name;
    uint64_t first, last;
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
    const uint64_t max = ~uint64_t(0);
    EXPECT_EQ(Take(max, max), Took(kTaken, max));
    EXPECT_EQ(Take(max, max).first, kExhausted);
    EXPECT_EQ(Take(0, max).first, kExhausted);
}

struct Damaged {
    const char *name;
    std::string content;
};

void PrintTo(const Damaged &c, std::ostream *os) { *os << c.name; }

class NumberStoreDamaged : public NumberStore, public ::testing::WithParamInterface<Damaged> {};

// A store nobody can read never starts again from the first number.
TEST_P(NumberStoreDamaged, IsRefusedAndLeftAlone) {
    Write(GetParam().content);
    uint64_t number = 0;
    std::string error;
    EXPECT_EQ(TakeAt(Path(), 1, 100, &number, &error), TTakeResult::Failed);
    EXPECT_EQ(error, "number store " + Path() + ": not a number store (expected the last number taken, 20 digits)");
    EXPECT_EQ(Content(), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Store, NumberStoreDamaged,
    ::testing::Values(Damaged{"Text", "hello\n"}, Damaged{"Short", "42\n"},
                      Damaged{"Zeroed", std::string(21, '\0')},
                      Damaged{"Longer", "00000000000000000042\n7\n"},
                      Damaged{"NoLineEnd", "000000000000000000042"},
                      Damaged{"Signed", "+0000000000000000005\n"},
                      Damaged{"NineteenDigitsAndCrLf", "0000000000000000005\r\n"},
                      Damaged{"Blank", " 0000000000000000005\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NumberStore, FolderThatIsNotThereIsNamed) {
    uint64_t number = 0;
    std::string error;
    const std::string path = dir_ + "/gone/store.txt";
    EXPECT_EQ(TakeAt(path, 1, 100, &number, &error), TTakeResult::Failed);
    EXPECT_EQ(error, "number store " + path + ": cannot open it: No such file or directory");
}

// Processes on one PC take numbers at the same time: together they get
// every number of the range, each exactly once.
TEST_F(NumberStore, ProcessesRacingGetEveryNumberOnce) {
    constexpr int kProcesses = 3;
    constexpr uint64_t kFirst = 1000, kLast = 1299;
    std::vector<int> pipes;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            uint64_t number = 0;
            std::string error;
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
    std::vector<uint64_t> all;
    for (const int fd : pipes) {
        uint64_t number;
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
    uint64_t number;    // taken, or what the store still holds
    const char *says;   // in the error, after "number store PATH: "; %1 the holder
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class NumberStoreHeld : public NumberStore, public ::testing::WithParamInterface<LockCase> {
protected:
    void SetUp() override {
        Write("00000000000000000041\n");
        // A lock of its own open file: held against this process's takes too.
        holder_ = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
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
    uint64_t number = 0;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TakeAt(Path(), 1, 100, &number, &error, wait), c.result) << error;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    Release();
    if (c.result == TTakeResult::Taken) {
        EXPECT_EQ(number, c.number);
        EXPECT_TRUE(error.empty()) << error;
    } else {
        std::string says = "number store " + Path() + ": " + c.says;
        const size_t holder = says.find("%1");
        if (holder != std::string::npos)
            says.replace(holder, 2, "process " + std::to_string(::getpid()) + " (numbers_tests)");
        EXPECT_EQ(error, says);
    }
    EXPECT_EQ(Content(), Record(c.number));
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

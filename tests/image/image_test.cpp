// "simple.dat", the image's size checks and the compression, as the operator
// meets them; every failure leaves the port untouched.
#include "WindowRig.h"
#include "ImageFiles.h"
#include "LZSSDLL.h"
#include "LzssDecode.h"
#include "ScratchDir.h"

#include <QDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

int compressions = 0;  // how often TinyCompress ran

int32_t TinyCompress(const uint8_t *, int32_t, uint8_t *destination, int32_t *destinationLength) {
    ++compressions;
    destination[0] = 0xFF;
    *destinationLength = 1;
    return 1;
}

struct ImageCase {
    const char *name;
    std::function<void(ScratchDir &)> setUp;
    const char *box;             // "ERROR : COM Port" means the image was prepared
    const char *cause = nullptr;  // part of the one line on standard error, when checked
};

// Test names and failure messages show the case, not its bytes (which hold heap addresses).
void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

class Preparation : public ::testing::TestWithParam<ImageCase> {};

TEST_P(Preparation, ShowsItsTextBeforeThePortIsTouched) {
    const ImageCase &c = GetParam();
    WindowRig rig;
    ScratchDir dir;
    c.setUp(dir);
    rig.form->Compress = TinyCompress;
    compressions = 0;
    rig.device.openResult = false;
    CaptureStderr();
    rig.Click();
    const std::string err = GetCapturedStderr();
    if (c.cause) {
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("upload: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    }
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0], c.box);
    const bool prepared = std::string(c.box) == "ERROR : COM Port";
    EXPECT_EQ(rig.device.opens, prepared ? 1 : 0);
    EXPECT_EQ(rig.device.closes, 0);
    EXPECT_EQ(compressions, prepared ? 1 : 0);
    EXPECT_EQ(rig.form->BitBtn2->Caption(), "Start");
    // Where there is no job, the log says so as standard error does; else it stays empty.
    if (c.cause && std::string(c.cause) == "no simple.dat in ")
        EXPECT_EQ(rig.Log(), QStringList{QString::fromStdString(err.substr(8, err.size() - 9))});
    else
        EXPECT_TRUE(rig.Log().isEmpty());
}

// Started from the menu where there is no job, the run names the file it
// looked for, the folder it looked in and how to choose one; the box keeps
// its text.
TEST(Preparation, WhereThereIsNoJobTheLogSaysWhereItLookedAndHowToChoose) {
    WindowRig rig;
    ScratchDir dir;
    CaptureStderr();
    rig.Click();
    const std::string err = GetCapturedStderr();
    const QString expected = QStringLiteral("no simple.dat in %1: open the job folder with Simple upload in the file "
                                            "manager (\"Open with\"), or name it on the command line: "
                                            "simple-upload FOLDER")
                                 .arg(QDir(dir.Path("")).canonicalPath());
    EXPECT_EQ(rig.boxes, std::vector<QString>{"File Error"});
    EXPECT_EQ(rig.Log(), QStringList{expected});
    EXPECT_EQ(err, "upload: " + expected.toStdString() + "\n");
    EXPECT_EQ(rig.device.opens, 0);
}

void Good(ScratchDir &d, const std::string &config, const QString &image = "fw.bin") {
    d.Write("simple.dat", config);
    d.WriteImage(image, 983040);
}

// A "simple.dat" that is a socket: it exists, but no open reads it.
void SocketAsConfig(ScratchDir &d) {
    d.WriteImage("fw.bin", 983040);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "simple.dat");
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

// The longest first line that still names a file: "./" in front of it and
// the terminating zero behind fill a path. Made of "./" steps, which need no folders.
std::string LongestName() {
    const size_t length = PATH_MAX - 1 - 2;
    const std::string file = "fw.bin";
    std::string line;
    while (line.size() + 2 + file.size() <= length)
        line += "./";
    line.resize(length - file.size(), '/');
    return line + file;
}

INSTANTIATE_TEST_SUITE_P(
    SimpleDat, Preparation,
    ::testing::Values(
        ImageCase{"CrLf", [](ScratchDir &d) { Good(d, "fw.bin\r\nignored\r\n"); }, "ERROR : COM Port"},
        ImageCase{"LineFeedAlone", [](ScratchDir &d) { Good(d, "fw.bin\nignored\n"); }, "ERROR : COM Port"},
        ImageCase{"NoLineEnd", [](ScratchDir &d) { Good(d, "fw.bin"); }, "ERROR : COM Port"},
        ImageCase{"CtrlZ", [](ScratchDir &d) { Good(d, "fw.bin\x1a junk"); }, "ERROR : COM Port"},
        ImageCase{"TrailingBlanksArePartOfTheName", [](ScratchDir &d) { Good(d, "fw.bin  \r\n", "fw.bin  "); },
                  "ERROR : COM Port"},
        ImageCase{"TrailingBlanksNameAnotherFile", [](ScratchDir &d) { Good(d, "fw.bin  \r\n"); },
                  "ERROR : Serial Check"},
        ImageCase{"InASubfolder", [](ScratchDir &d) {
                      QDir(d.Path("")).mkdir("sub");
                      Good(d, "sub/fw.bin\r\n", "sub/fw.bin");
                  }, "ERROR : COM Port"},
        ImageCase{"AbsoluteNameStaysRelative", [](ScratchDir &d) {
                      Good(d, (d.Path("fw.bin") + "\r\n").toStdString());
                  }, "ERROR : Serial Check"},
        ImageCase{"EmptyConfig", [](ScratchDir &d) { Good(d, ""); }, "ERROR : Serial Check"},
        ImageCase{"RestPastTheFirstReadIsIgnored", [](ScratchDir &d) { Good(d, "fw.bin\r\n" + std::string(6000, 'x')); },
                  "ERROR : COM Port"},
        ImageCase{"LongestNameAPathHolds", [](ScratchDir &d) { Good(d, LongestName() + "\r\n"); }, "ERROR : COM Port"},
        ImageCase{"FirstLinePastTheFirstReadIsRefused",
                  [](ScratchDir &d) { Good(d, std::string(5000, 'a') + "\r\nfw.bin\r\n"); }, "ERROR : Serial Check",
                  "longer than any path"},
        ImageCase{"ConfigIsAFifo", [](ScratchDir &d) {
                      d.WriteImage("fw.bin", 983040);
                      ASSERT_EQ(::mkfifo("simple.dat", 0644), 0);
                  }, "ERROR : Serial Check", "./simple.dat is a FIFO, not a regular file"},
        ImageCase{"ConfigIsADevice", [](ScratchDir &d) {
                      d.WriteImage("fw.bin", 983040);
                      ASSERT_TRUE(QFile::link("/dev/zero", d.Path("simple.dat")));
                  }, "ERROR : Serial Check", "./simple.dat is a character device, not a regular file"},
        ImageCase{"ConfigIsASocket", SocketAsConfig, "ERROR : Serial Check",
                  "./simple.dat is a socket, not a regular file"},
        ImageCase{"MissingConfig", [](ScratchDir &d) { d.WriteImage("fw.bin", 983040); }, "File Error",
                  "no simple.dat in "},
        ImageCase{"ConfigIsAFolder", [](ScratchDir &d) {
                      QDir(d.Path("")).mkdir("simple.dat");
                      d.WriteImage("fw.bin", 983040);
                  }, "File Error", "no simple.dat in "},
        ImageCase{"MissingImage", [](ScratchDir &d) { d.Write("simple.dat", "fw.bin\r\n"); }, "ERROR : Serial Check"},
        ImageCase{"ImageIsAFolder", [](ScratchDir &d) {
                      d.Write("simple.dat", "fw\r\n");
                      QDir(d.Path("")).mkdir("fw");
                  }, "ERROR : Serial Check"},
        ImageCase{"EmptyImage", [](ScratchDir &d) {
                      d.Write("simple.dat", "fw.bin\r\n");
                      d.Write("fw.bin", "");
                  }, "File Error"},
        ImageCase{"OneByteShort", [](ScratchDir &d) {
                      d.Write("simple.dat", "fw.bin\r\n");
                      d.WriteImage("fw.bin", 983039);
                  }, "ERROR : File Size is 983040"},
        ImageCase{"OneByteLong", [](ScratchDir &d) {
                      d.Write("simple.dat", "fw.bin\r\n");
                      d.WriteImage("fw.bin", 983041);
                  }, "ERROR : File Size is 983040"},
        ImageCase{"FourGiBMoreThanTheSize", [](ScratchDir &d) {
                      // Sparse: its low 32 bits of size are 983,040 exactly.
                      d.Write("simple.dat", "fw.bin\r\n");
                      d.Write("fw.bin", "");
                      ASSERT_EQ(::truncate("fw.bin", (off_t{1} << 32) + 983040), 0);
                  }, "ERROR : File Size is 983040"}),
    [](const ::testing::TestParamInfo<ImageCase> &info) { return info.param.name; });

// Two versions of an image that differ in every byte: any mix of them, or
// either cut short, is neither.
std::string ImageVersion(int which) {
    std::string image(983040, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(((i * 2654435761u) >> 11) ^ (which ? 0xFF : 0x00));
    return image;
}

// Another program writing the image again and again while it is read: a copy
// over it (truncating it first) or a writer in place, in bursts of whole
// rewrites, alternately A and B, with quiet spells between. It writes 64 KiB
// at a time and a few milliseconds a version, as a build or a copy from a
// slower disk does: a read overtakes it, and would see a mix.
class Rewriter {
public:
    Rewriter(const QString &path, const std::string &a, const std::string &b, bool truncate)
        : path_(QFile::encodeName(path).toStdString()), versions_{a, b}, truncate_(truncate),
          thread_([this] { Loop(); }) {}
    ~Rewriter() {
        stop_ = true;
        thread_.join();
    }
    Rewriter(const Rewriter &) = delete;
    Rewriter &operator=(const Rewriter &) = delete;
    int Rewrites() const { return rewrites_.load(); }

private:
    void Loop() {
        using namespace std::chrono;
        std::mt19937 random(7);
        while (!stop_) {
            const auto burstEnd = steady_clock::now() + milliseconds(5 + random() % 40);
            while (!stop_ && steady_clock::now() < burstEnd)
                Write(versions_[rewrites_++ % 2]);
            const auto quietEnd = steady_clock::now() + milliseconds(random() % 150);
            while (!stop_ && steady_clock::now() < quietEnd)
                std::this_thread::sleep_for(milliseconds(2));
        }
    }
    void Write(const std::string &image) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | (truncate_ ? O_TRUNC : 0));
        ASSERT_GE(fd, 0) << std::strerror(errno);
        for (size_t done = 0; done < image.size();) {
            const ssize_t put = ::write(fd, image.data() + done, std::min<size_t>(65536, image.size() - done));
            ASSERT_GT(put, 0) << std::strerror(errno);
            done += static_cast<size_t>(put);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fd);
    }

    const std::string path_;
    const std::string versions_[2];
    const bool truncate_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rewrites_{0};
    std::thread thread_;
};

struct RewriteCase {
    const char *name;
    bool truncate;
};

void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.name; }

class ImageRewritten : public ::testing::TestWithParam<RewriteCase> {};

// An image is read as one version of it, or the run ends as the image
// changed: never a mix goes on to be numbered, compressed and sent.
TEST_P(ImageRewritten, IsReadAsOneVersionOrRefusedAsChanged) {
    Rig rig;
    ScratchDir dir;
    const std::string a = ImageVersion(0), b = ImageVersion(1);
    dir.Write("simple.dat", "fw.bin\r\n");
    dir.Write("fw.bin", a);
    rig.image.SetCompressor(TinyCompress);
    int read[2] = {0, 0}, refused = 0;
    std::mt19937 random(11);
    {
        Rewriter rewriter(dir.Path("fw.bin"), a, b, GetParam().truncate);
        for (int i = 0; i < 50; ++i) {
            SCOPED_TRACE(i);
            rig.control.Begin();
            rig.boxes.clear();
            CaptureStderr();
            const bool prepared = rig.image.PrepareImage();
            const std::string err = GetCapturedStderr();
            if (prepared) {
                const std::string got = rig.observer.image.substr(0, a.size());
                EXPECT_TRUE(got == a || got == b) << "a mix of the two versions was read";
                ++read[got == b];
            } else {
                ++refused;
                EXPECT_EQ(rig.control.End().ending, TEnding::ImageChanged);
                EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : Image Changed"});
                EXPECT_EQ(err, "upload: ./fw.bin changed while it was read: another program is writing it\n");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        }
        EXPECT_GT(rewriter.Rewrites(), 50) << "the image was hardly rewritten while it was read";
    }
    RecordProperty("read_as_a", read[0]);
    RecordProperty("read_as_b", read[1]);
    RecordProperty("refused", refused);
}

INSTANTIATE_TEST_SUITE_P(Preparation, ImageRewritten,
                         ::testing::Values(RewriteCase{"CopiedOver", true}, RewriteCase{"WrittenInPlace", false}),
                         [](const ::testing::TestParamInfo<RewriteCase> &info) { return info.param.name; });

TEST(Preparation, OnlyAnExclusiveLockOfAnotherProgramKeepsTheImageOut) {
    const struct {
        const char *what;
        int lock;
        const char *box;
        std::string err;
        int opens;
    } cases[] = {
        {"exclusive", LOCK_EX, "File Error", "upload: ./fw.bin is locked by another program\n", 0},
        {"shared", LOCK_SH, "ERROR : COM Port", "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WindowRig rig;
        ScratchDir dir;
        Good(dir, "fw.bin\r\n");
        const int holder = ::open("fw.bin", O_RDONLY);
        ASSERT_EQ(::flock(holder, c.lock), 0);
        rig.device.openResult = false;
        CaptureStderr();
        rig.Click();
        const std::string err = GetCapturedStderr();
        ::close(holder);
        EXPECT_EQ(rig.boxes, std::vector<QString>{c.box});
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(rig.device.opens, c.opens);
    }
}

// What the lock call may answer on other file systems: one that keeps no
// locks (a network folder whose lock service is down) reads the image without
// one; a lock held elsewhere, or any other failure, keeps it out.
struct LockCase {
    const char *name;
    int error;
    const char *box;
    std::string err;
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class LockAnswer : public ::testing::TestWithParam<LockCase> {};

int g_lockError = 0;
int FailingLock(int, int) {
    errno = g_lockError;
    return -1;
}

TEST_P(LockAnswer, DecidesWhetherTheImageIsRead) {
    const LockCase &c = GetParam();
    WindowRig rig;
    ScratchDir dir;
    Good(dir, "fw.bin\r\n");
    rig.device.openResult = false;
    g_lockError = c.error;
    rig.form->OnRunMade = [](TUploadEngine &run) { run.SetImageLock(FailingLock); };
    CaptureStderr();
    rig.Click();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(rig.boxes, std::vector<QString>{c.box});
    EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Preparation, LockAnswer,
    ::testing::Values(LockCase{"NoLocks", ENOLCK, "ERROR : COM Port", ""},
                      LockCase{"LocksNotSupported", EOPNOTSUPP, "ERROR : COM Port", ""},
                      LockCase{"HeldElsewhere", EWOULDBLOCK, "File Error",
                               "upload: ./fw.bin is locked by another program\n"},
                      LockCase{"OtherFailure", EIO, "File Error", "upload: cannot lock ./fw.bin: Input/output error\n"}),
    [](const ::testing::TestParamInfo<LockCase> &info) { return info.param.name; });

// Root opens any file. For its scope this thread looks at files as nobody,
// which drops that power and nothing else.
class FilesAsNobody {
public:
    FilesAsNobody() : previous_(::geteuid() == 0 ? ::setfsuid(65534) : -1) {}
    ~FilesAsNobody() {
        if (previous_ >= 0)
            ::setfsuid(static_cast<uid_t>(previous_));
    }
    FilesAsNobody(const FilesAsNobody &) = delete;
    FilesAsNobody &operator=(const FilesAsNobody &) = delete;

private:
    int previous_;
};

TEST(Preparation, ConfigThatCannotBeOpenedIsASerialCheck) {
    WindowRig rig;
    ScratchDir dir;
    Good(dir, "fw.bin\r\n");
    ASSERT_EQ(::chmod("simple.dat", 0), 0);
    ASSERT_EQ(::chmod(".", 0755), 0);  // it is still there to be seen
    CaptureStderr();
    {
        FilesAsNobody nobody;
        rig.Click();
    }
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : Serial Check"});
    EXPECT_EQ(err, "upload: cannot open ./simple.dat: Permission denied\n");
    EXPECT_EQ(rig.device.opens, 0);
}

// An image the operator may read but not write: a release file kept 0444, or
// one that belongs to another user. Both are prepared and go on to the port.
TEST(Preparation, ReadOnlyImageIsPrepared) {
    const struct {
        const char *what;
        mode_t mode;
    } cases[] = {{"mode 0444", 0444}, {"another user's 0644", 0644}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WindowRig rig;
        ScratchDir dir;
        Good(dir, "fw.bin\r\n");
        ASSERT_EQ(::chmod("fw.bin", c.mode), 0);
        ASSERT_EQ(::chmod(".", 0755), 0);
        rig.device.openResult = false;
        CaptureStderr();
        {
            FilesAsNobody nobody;
            EXPECT_EQ(GetImageSize("./fw.bin"), 983040);
            rig.Click();
        }
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : COM Port"});
        EXPECT_EQ(rig.device.opens, 1);
    }
}

TEST(Preparation, SizeQueryRaisesForMissingFilesAndSizesOthers) {
    ScratchDir dir;
    dir.WriteImage("fw.bin", 1234);
    EXPECT_EQ(GetImageSize("./fw.bin"), 1234);
    EXPECT_THROW(GetImageSize("./nothing"), std::exception);
}

TEST(Preparation, CompressedLengthOutsideTheBuffersIsRefused) {
    struct Case {
        int32_t length;
        bool accepted;
    };
    const Case cases[] = {{0, false}, {1, true}, {2096500, true}, {2096501, false}, {-5, false}};
    for (const Case &c : cases) {
        Rig rig;
        ScratchDir dir;
        Good(dir, "fw.bin\r\n");
        static int32_t length;
        length = c.length;
        rig.image.SetCompressor([](const uint8_t *, int32_t, uint8_t *, int32_t *out) {
            *out = length;
            return length;
        });
        EXPECT_EQ(rig.image.PrepareImage(), c.accepted) << c.length;
        if (!c.accepted) {
            ASSERT_EQ(rig.boxes.size(), 1u);
            EXPECT_TRUE(rig.boxes[0].startsWith("ERROR : Compressed Size")) << rig.boxes[0].toStdString();
        }
    }
}

TEST(Preparation, GoodImageIsCompressedIntoAStreamThatDecodesBack) {
    Rig rig;
    ScratchDir dir;
    Good(dir, "fw.bin\r\n");
    ASSERT_TRUE(rig.image.PrepareImage());
    QFile image(dir.Path("fw.bin"));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    const QByteArray original = image.readAll();
    const std::vector<uint8_t> decoded = LzssDecode(rig.image.CompBuf(), static_cast<size_t>(rig.image.CompSize()));
    ASSERT_EQ(decoded.size(), 983040u);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), reinterpret_cast<const uint8_t *>(original.data())));
    EXPECT_LT(rig.image.CompSize(), 983040);
}

}  // namespace

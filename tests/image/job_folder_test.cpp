// One job folder, three readers of it: the run's preparation, the gang view's
// look at its folder and `upload --approve`. Each must take the same image
// from simple.dat, or refuse the folder with the same ending and reason: a
// folder that one of them accepts and another refuses shows a worker an
// image that no run will send.
#include "FakeRig.h"
#include "GangFolder.h"
#include "UploadProcess.h"

#include <QFileInfo>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr qsizetype kImage = kImageSize;

// An image whose bytes differ from block to block, so a wrong read shows.
QByteArray ImageBytes(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// The job folder `job/` inside a scratch folder that holds it, with the image
// a case puts where it wants, and the file descriptor of a lock a case holds.
class JobFolder {
public:
    JobFolder() { EXPECT_TRUE(QDir(root_.path()).mkdir(QStringLiteral("job"))); }
    ~JobFolder() {
        if (holder_ >= 0)
            ::close(holder_);
    }
    JobFolder(const JobFolder &) = delete;
    JobFolder &operator=(const JobFolder &) = delete;

    QString Job() const { return root_.filePath(QStringLiteral("job")); }
    QString Root() const { return root_.path(); }
    // A file in the job folder, or with "../" beside it.
    QString In(const QString &name) const { return QDir(Job()).filePath(name); }
    void Write(const QString &name, const QByteArray &bytes) const {
        QFile f(In(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    void Config(const QByteArray &text) const { Write(QStringLiteral("simple.dat"), text); }
    // Another program's open of the image, under an exclusive lock.
    void HoldLocked(const QString &name) {
        holder_ = ::open(QFile::encodeName(In(name)).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder_, 0) << std::strerror(errno);
        ASSERT_EQ(::flock(holder_, LOCK_EX), 0) << std::strerror(errno);
    }

private:
    QTemporaryDir root_;
    int holder_ = -1;
};

// The current directory for one scope, as a run works in its folder.
class InFolder {
public:
    explicit InFolder(const QString &folder) : old_(QDir::currentPath()) { EXPECT_TRUE(QDir::setCurrent(folder)); }
    ~InFolder() { QDir::setCurrent(old_); }
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

private:
    QString old_;
};

struct FolderCase {
    const char *name;
    std::function<void(JobFolder &)> setUp;
    TEnding ending;  // None: the image is read and goes on to the port
    // The reason every reader gives, with the scratch folder's path for
    // "ROOT"; what the gang view and --approve show, and the run's line on
    // standard error when `told`.
    const char *why;
    bool told;            // the run says why on standard error (else its box says all)
    const char *shownAs;  // the image's name as the gang view shows it, "ROOT" as in `why`
};

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

void GoodImage(JobFolder &f, const QByteArray &config) {
    f.Config(config);
    f.Write(QStringLiteral("fw.bin"), ImageBytes(kImage));
}

class OneReader : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override {
        GetParam().setUp(folder_);
        why_ = QString::fromLatin1(GetParam().why).replace(QStringLiteral("ROOT"), folder_.Root()).toStdString();
        shownAs_ = QString::fromLatin1(GetParam().shownAs).replace(QStringLiteral("ROOT"), folder_.Root());
    }
    // What the image named holds: the bytes every reader that accepts must have read.
    QByteArray Expected() const {
        QFile f(QDir(folder_.Job()).filePath(shownAs_));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    JobFolder folder_;
    std::string why_;
    QString shownAs_;
};

// The run in the folder, on a port that does not open: an image read whole
// ends at the port, a refused one before it.
TEST_P(OneReader, TheRunsPreparation) {
    const FolderCase &c = GetParam();
    Rig rig;
    rig.device.openResult = false;
    // What is compressed is not the question here: one byte will do.
    rig.Engine().SetCompressor([](const uint8_t *, int32_t, uint8_t *out, int32_t *length) -> int32_t {
        *out = 0xFF;
        return *length = 1;
    });
    CaptureStderr();
    TRunEnd end;
    {
        InFolder in(folder_.Job());
        end = rig.Engine().Run({"COM1", "/nonexistent/COM1"});
    }
    const std::string err = GetCapturedStderr();
    if (c.ending == TEnding::None) {
        EXPECT_EQ(end.ending, TEnding::Port) << err;
        EXPECT_EQ(rig.device.opens, 1);
        const QByteArray expected = Expected();
        ASSERT_EQ(expected.size(), kImage);
        ASSERT_EQ(rig.observer.image.size(), size_t(kImage));
        EXPECT_EQ(std::memcmp(rig.observer.image.data(), expected.constData(), kImage), 0);
        return;
    }
    EXPECT_EQ(end.ending, c.ending) << err;
    EXPECT_EQ(rig.boxes, std::vector<QString>{QString::fromStdString(EndingText(c.ending))});
    // A folder with no simple.dat is no job folder: the run says where it looked.
    const QFileInfo config(QDir(folder_.Job()).filePath(QStringLiteral("simple.dat")));
    const std::string noJob = config.isFile() ? std::string() : "upload: no simple.dat in ";
    if (noJob.empty())
        EXPECT_EQ(err, c.told ? "upload: " + why_ + "\n" : std::string()) << "the reason: " << why_;
    else
        EXPECT_EQ(err.rfind(noJob, 0), 0u) << err;
    EXPECT_EQ(rig.device.opens, 0);
    EXPECT_TRUE(rig.device.writes.empty());
}

TEST_P(OneReader, TheGangViewsFolderCheck) {
    const FolderCase &c = GetParam();
    const TJobFolder job = CheckJobFolder(folder_.Job());
    EXPECT_EQ(job.ending, c.ending);
    EXPECT_EQ(job.problem.toStdString(), c.ending == TEnding::None ? std::string() : why_);
    EXPECT_EQ(job.imageName, shownAs_);
    if (c.ending == TEnding::None) {
        EXPECT_EQ(job.size, kImage);
        EXPECT_EQ(job.sha256,
                  QString::fromLatin1(QCryptographicHash::hash(Expected(), QCryptographicHash::Sha256).toHex()));
    } else {
        EXPECT_TRUE(job.sha256.isEmpty());
    }
}

// `upload --approve` against a database that is not there: a folder it
// accepts goes on to the database and fails there (15), one it refuses ends
// before, with the run's status and reason.
TEST_P(OneReader, TheApprovalCommand) {
    const FolderCase &c = GetParam();
    Upload approve(folder_.Root(), {QStringLiteral("--approve"), folder_.Job(), QStringLiteral("--journal"),
                                    QStringLiteral("postgresql://nobody@127.0.0.1:1/none")});
    ASSERT_TRUE(approve.Finish());
    const std::string err = approve.Err().toStdString();
    if (c.ending == TEnding::None) {
        EXPECT_EQ(approve.ExitCode(), ExitCodeOf(TEnding::ApprovalNotRecorded)) << err;
        EXPECT_EQ(err.rfind("upload: --approve: database ", 0), 0u) << err;
        return;
    }
    EXPECT_EQ(approve.ExitCode(), ExitCodeOf(c.ending)) << err;
    EXPECT_EQ(err, "upload: --approve " + folder_.Job().toStdString() + ": " + why_ + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    JobFolders, OneReader,
    ::testing::Values(
        FolderCase{"InTheFolder", [](JobFolder &f) { GoodImage(f, "fw.bin\r\n"); }, TEnding::None, "", false,
                   "fw.bin"},
        FolderCase{"InTheFolderAbove",
                   [](JobFolder &f) {
                       f.Config("../fw.bin\r\n");
                       f.Write(QStringLiteral("../fw.bin"), ImageBytes(kImage));
                   },
                   TEnding::None, "", false, "../fw.bin"},
        // The image is there under that absolute name; the name read is "./" and the line.
        FolderCase{"AbsoluteName",
                   [](JobFolder &f) {
                       f.Config(QFile::encodeName(f.Root()) + "/fw.bin\r\n");
                       f.Write(QStringLiteral("../fw.bin"), ImageBytes(kImage));
                   },
                   TEnding::ImageUnreadable, "cannot open ./ROOT/fw.bin: No such file or directory", true,
                   "ROOT/fw.bin"},
        FolderCase{"EmptyFirstLine", [](JobFolder &f) { GoodImage(f, "\r\nfw.bin\r\n"); }, TEnding::ImageUnreadable,
                   "cannot open ./: Is a directory", true, ""},
        FolderCase{"NoSimpleDat", [](JobFolder &f) { f.Write(QStringLiteral("fw.bin"), ImageBytes(kImage)); },
                   TEnding::FileError, "cannot open ./simple.dat: No such file or directory", false, ""},
        FolderCase{"FifoForTheImage",
                   [](JobFolder &f) {
                       f.Config("fw.bin\r\n");
                       ASSERT_EQ(::mkfifo(QFile::encodeName(f.In(QStringLiteral("fw.bin"))).constData(), 0600), 0);
                   },
                   TEnding::FileError, "./fw.bin is a FIFO, not a regular file", false, "fw.bin"},
        FolderCase{"FolderForTheImage",
                   [](JobFolder &f) {
                       f.Config("fw.bin\r\n");
                       ASSERT_TRUE(QDir(f.Job()).mkdir(QStringLiteral("fw.bin")));
                   },
                   TEnding::ImageUnreadable, "cannot open ./fw.bin: Is a directory", true, "fw.bin"},
        FolderCase{"OneByteShort",
                   [](JobFolder &f) {
                       f.Config("fw.bin\r\n");
                       f.Write(QStringLiteral("fw.bin"), ImageBytes(kImage - 1));
                   },
                   TEnding::FileSize, "./fw.bin is 983039 bytes, not 983040", false, "fw.bin"},
        FolderCase{"EmptyImage",
                   [](JobFolder &f) {
                       f.Config("fw.bin\r\n");
                       f.Write(QStringLiteral("fw.bin"), {});
                   },
                   TEnding::FileError, "./fw.bin is empty", false, "fw.bin"},
        FolderCase{"LockedByAnotherProgram",
                   [](JobFolder &f) {
                       GoodImage(f, "fw.bin\r\n");
                       f.HoldLocked(QStringLiteral("fw.bin"));
                   },
                   TEnding::FileError, "./fw.bin is locked by another program", true, "fw.bin"}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return info.param.name; });

}  // namespace

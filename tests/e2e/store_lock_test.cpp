// The number store as a run meets it on a PC: another process that holds
// its lock, and names that are the file system's bytes rather than UTF-8.
// The shipped program against the simulated loader; what counts is what the
// loader's flash and the store hold afterwards.
#include "LoaderProcess.h"
#include "UploadProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <ostream>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kOffset = 0x2000;  // erased flash in the test image
const QString kStoreName = QStringLiteral("simple-upload-last-serial.txt");

QByteArray Record(quint64 number) { return QByteArray::number(number).rightJustified(20, '0') + '\n'; }

QByteArray ReadBytes(const QByteArray &path) {
    QByteArray content;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    char buffer[64];
    ssize_t got;
    while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, got);
    if (fd >= 0)
        ::close(fd);
    return content;
}

bool WriteBytes(const QByteArray &path, const QByteArray &content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool whole = fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) == content.size();
    if (fd >= 0)
        ::close(fd);
    return whole;
}

// The image the loader should hold: the number written into its field, u32le.
QByteArray Numbered(const QByteArray &image, quint32 number) {
    QByteArray sent = image;
    for (int i = 0; i < 4; ++i)
        sent[kOffset + i] = char((number >> (8 * i)) & 0xFF);
    return sent;
}

QStringList NumberedRun(const QString &pty, const QStringList &more = {}) {
    return QStringList{QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QStringLiteral("1"),
                       QStringLiteral("--port"), QStringLiteral("COM1=") + pty, QStringLiteral("--serial"),
                       QStringLiteral("0x2000:u32le")} +
           more;
}

// ------------------------------------------------------------- a held lock

// The store beside the loader's image, holding 41, its lock held by this
// test process as another would hold it (a run stopped in a debugger, a
// script's flock); its own open file, closed on exec, so no run shares it.
class HeldStore {
public:
    explicit HeldStore(const QString &folder) : path_(QFile::encodeName(folder + QLatin1Char('/') + kStoreName)) {
        if (WriteBytes(path_, Record(41)))
            fd_ = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldStore() { Release(); }
    HeldStore(const HeldStore &) = delete;
    HeldStore &operator=(const HeldStore &) = delete;
    bool Held() const { return held_; }
    void Release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    QByteArray Content() const { return ReadBytes(path_); }
    // Whether `pid` has the store open: its run is at the lock.
    bool OpenedBy(pid_t pid) const {
        const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR *d = ::opendir(folder.constData());
        bool found = false;
        while (d && !found) {
            const dirent *e = ::readdir(d);
            if (!e)
                break;
            char target[4096];
            const ssize_t n = ::readlink((folder + '/' + e->d_name).constData(), target, sizeof target);
            found = n > 0 && QByteArray(target, int(n)) == path_;
        }
        if (d)
            ::closedir(d);
        return found;
    }

private:
    QByteArray path_;
    int fd_ = -1;
    bool held_ = false;
};

struct HeldCase {
    const char *name;
    QStringList more;  // options after the run's --serial
    int signo;         // sent once the run waits at the lock; 0: none
    int exitCode;
    QString says;      // on standard error; %1 the lock's holder, %2 the store
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

const QString kCancelled = QStringLiteral(
    "upload: no number taken: number store %2: given up waiting for its lock, which %1 holds: the run was cancelled\n");

class StoreLockHeld : public ::testing::TestWithParam<HeldCase> {};

// The run ends while the lock is still held, as its time limit, a signal or
// the store's own bound says, before its port opens: the loader hears
// nothing and the store keeps its number, also once the lock is freed.
TEST_P(StoreLockHeld, EndsTheRunBeforeThePortWithNoNumberTaken) {
    const HeldCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    HeldStore store(loader.Folder());
    ASSERT_TRUE(store.Held());
    Upload run(loader.Folder(), NumberedRun(loader.PtyPath(), c.more));
    if (c.signo != 0) {
        QElapsedTimer t;
        t.start();
        while (!store.OpenedBy(run.Pid()) && t.elapsed() < 30000)
            QThread::msleep(5);
        ASSERT_TRUE(store.OpenedBy(run.Pid())) << Context(run, loader);
        ::kill(run.Pid(), c.signo);
    }
    // Held for ever, the lock would keep the run for ever: it ends by itself.
    ASSERT_TRUE(run.Finish(30000)) << Context(run, loader);
    const std::string context = Context(run, loader);
    EXPECT_EQ(run.ExitCode(), c.exitCode) << context;
    const QString holder = QStringLiteral("process %1 (e2e_tests)").arg(::getpid());
    EXPECT_TRUE(run.Err().contains(QString(c.says)
                                       .replace(QLatin1String("%1"), holder)
                                       .replace(QLatin1String("%2"), loader.Folder() + QLatin1Char('/') + kStoreName)))
        << context;
    EXPECT_EQ(store.Content(), Record(41)) << context;
    store.Release();
    EXPECT_EQ(store.Content(), Record(41)) << context;
    EXPECT_FALSE(loader.Log().contains(QStringLiteral("host opened the line"))) << context;
    EXPECT_TRUE(loader.Flash().isEmpty()) << context;
}

INSTANTIATE_TEST_SUITE_P(
    Run, StoreLockHeld,
    ::testing::Values(
        HeldCase{"TimeLimit", {QStringLiteral("--timeout"), QStringLiteral("2")}, 0, 10, kCancelled},
        HeldCase{"Terminate", {}, SIGTERM, 143, kCancelled},
        // As long as a call on the production line's database is waited for.
        HeldCase{"HeldPastTheStoresBound", {}, 0, 12,
                 QStringLiteral("upload: number store %2: cannot lock it: %1 has held it for 5 s\n"
                                "upload: ERROR : Serial Number Store\n")}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------ names as bytes

struct RawStoreCase {
    const char *name;
    const char *folder;  // the job's folder under the loader's, printf format; "": the loader's own
    const char *store;   // --serial-store, relative to where the run starts, printf format; "": none
    QByteArray file;     // the store's file under the job's folder, as bytes
    quint64 held;        // what it holds beforehand; 0: no store yet
};

void PrintTo(const RawStoreCase &c, std::ostream *os) { *os << c.name; }

class StoreNamedInBytes : public ::testing::TestWithParam<RawStoreCase> {};

int RemoveOne(const char *path, const struct stat *, int, FTW *) { return ::remove(path); }

// A name Qt's own removal would take as text and miss: removed by its bytes.
void RemoveTree(const QByteArray &path) { ::nftw(path.constData(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// Given by a shell, as a script would give them; the store is that very file,
// and no other is made with the name turned into text.
TEST_P(StoreNamedInBytes, IsThatFile) {
    const RawStoreCase &c = GetParam();
    LoaderProcess loader(QStringLiteral(SIMLOADER_PATH), TestFirmware(),
                         {QStringLiteral("--flash-delay"), QStringLiteral("0")});
    ASSERT_FALSE(loader.PtyPath().isEmpty()) << loader.Log().toStdString();
    const QByteArray home = QFile::encodeName(loader.Folder());
    QByteArray job = home;
    if (*c.folder) {
        job += '/' + QByteArray(c.folder).replace("\\351", "\xE9");
        ASSERT_EQ(::mkdir(job.constData(), 0755), 0);
        for (const char *file : {"/simple.dat", "/image.bin"})
            ASSERT_TRUE(WriteBytes(job + file, ReadBytes(home + file)));
    }
    const QByteArray store = job + '/' + c.file;
    if (c.held) {
        ASSERT_TRUE(WriteBytes(store, Record(c.held)));
    }
    // The job's folder as the run's argument, or the run started in it.
    const QString storeOption =
        *c.store ? QStringLiteral("--serial-store \"$(printf '%1')\"").arg(QLatin1String(c.store)) : QString();
    const QString folderArgument =
        *c.folder ? QStringLiteral("\"$(printf '%s/%1' \"$1\")\"").arg(QLatin1String(c.folder)) : QString();
    const QString script =
        QStringLiteral("exec \"$0\" --batch --poll-ms 1 --port \"COM1=$2\" --serial 0x2000:u32le %1 %2")
            .arg(storeOption, folderArgument);
    Upload run(loader.Folder(), {QStringLiteral("-c"), script, QStringLiteral(UPLOAD_PATH), loader.Folder(),
                                 loader.PtyPath()},
               {}, QStringLiteral("/bin/sh"));
    const bool finished = run.Finish();
    const QByteArray content = ReadBytes(store);
    QList<QByteArray> names;
    for (const QByteArray &folder : {home, job}) {
        DIR *d = ::opendir(folder.constData());
        while (const dirent *e = d ? ::readdir(d) : nullptr)
            names << QByteArray(e->d_name);
        if (d)
            ::closedir(d);
    }
    if (*c.folder)
        RemoveTree(job);
    ::remove(store.constData());
    ASSERT_TRUE(finished) << Context(run, loader);
    const std::string context = Context(run, loader);
    ASSERT_EQ(run.ExitCode(), 0) << context;
    EXPECT_TRUE(loader.Flash() == Numbered(loader.Image(), quint32(c.held + 1))) << context;
    EXPECT_EQ(content, Record(c.held + 1)) << context;
    for (const QByteArray &name : names)
        EXPECT_FALSE(name.contains("\xEF\xBF\xBD")) << "a store named as text: " << name.toHex().constData();
}

INSTANTIATE_TEST_SUITE_P(
    Run, StoreNamedInBytes,
    ::testing::Values(RawStoreCase{"StoreNamed", "", "num\\374.txt", "num\xFC.txt", 5000},
                      RawStoreCase{"JobFolder", "caf\\351", "", "simple-upload-last-serial.txt", 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

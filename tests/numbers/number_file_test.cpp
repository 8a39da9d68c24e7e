// The number file's name is the file system's bytes: in a job folder whose
// name is not UTF-8, or named so itself, the store is that very file, and
// no other is made with the name turned into text.
#include "NumberSources.h"
#include "RawNames.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCase {
    const char *name;
    QByteArray store;    // --serial-store's bytes, or empty
    QByteArray journal;  // the journal's, under the job's folder, or empty
    QByteArray file;     // the store, under the job's folder
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

// Run in a job folder named "caf\xE9" (Latin-1, as an old share names it).
class NumberFileInBytes : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        char *here = ::getcwd(nullptr, 0);
        ASSERT_NE(here, nullptr);
        start_ = here;
        std::free(here);
        job_ = QFile::encodeName(dir_.path()) + "/caf\xE9";
        ASSERT_EQ(::mkdir(job_.constData(), 0755), 0);
        ASSERT_EQ(::chdir(job_.constData()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(start_.constData()), 0);
        ::unlink((job_ + '/' + GetParam().file).constData());
        ::rmdir(job_.constData());  // a name QTemporaryDir would take as text and miss
    }
    // The job folder's files, by their bytes.
    QList<QByteArray> Files() const {
        QList<QByteArray> names;
        DIR *d = ::opendir(job_.constData());
        while (const dirent *e = d ? ::readdir(d) : nullptr)
            if (e->d_name[0] != '.')
                names << QByteArray(e->d_name);
        if (d)
            ::closedir(d);
        return names;
    }
    QTemporaryDir dir_;
    QByteArray start_, job_;
};

TEST_P(NumberFileInBytes, IsThatVeryFile) {
    const FileCase &c = GetParam();
    const QString journal = c.journal.isEmpty() ? QString() : NameFromBytes(job_ + '/' + c.journal);
    const QByteArray held = "00000000000000005000\n";
    const int fd = ::open((job_ + '/' + c.file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, held.constData(), size_t(held.size())), held.size());
    ::close(fd);
    const auto source = OpenNumberSource(c.store.toStdString(), journal);
    ASSERT_NE(dynamic_cast<TNumberFile *>(source.get()), nullptr);
    EXPECT_EQ(QByteArray::fromStdString(source->AbsolutePath()), job_ + '/' + c.file);
    uint64_t number = 0;
    std::string error;
    ASSERT_EQ(source->Take(1, 9999, &number, &error), TTakeResult::Taken) << error;
    EXPECT_EQ(number, 5001u);
    EXPECT_EQ(Files(), QList<QByteArray>{c.file});
}

INSTANTIATE_TEST_SUITE_P(
    Store, NumberFileInBytes,
    ::testing::Values(FileCase{"InTheJobFolder", {}, {}, "simple-upload-last-serial.txt"},
                      FileCase{"BesideTheJournal", {}, "runs\xFF.csv", "simple-upload-last-serial.txt"},
                      FileCase{"NamedRelative", "num\xFC.txt", {}, "num\xFC.txt"}),
    [](const auto &info) { return std::string(info.param.name); });

// A store that cannot be opened is named as the bytes' name is shown.
TEST(NumberFile, MessageShowsTheNamesBytes) {
    QTemporaryDir dir;
    const std::string store = QFile::encodeName(dir.path()).toStdString() + "/gone\xFF/n.txt";
    uint64_t number = 0;
    std::string error;
    EXPECT_EQ(TNumberFile(store).Take(1, 9, &number, &error), TTakeResult::Failed);
    EXPECT_EQ(error, "number store " + dir.path().toStdString() +
                         "/gone\\xFF/n.txt: cannot open it: No such file or directory");
}

}  // namespace

// The job folder on Windows: simple.dat names the image by the same rule as
// on Linux ("./" and the first line, in the current folder), with Windows'
// names (drive letters, backslashes, reserved device names, UTF-8 or ANSI
// bytes) and Windows' locks. The endings and messages are Linux's; only the
// system's reason after a colon is Windows' own.
#include "ImageFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An image whose bytes differ from block to block, so a wrong read shows.
std::string ImageBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

void Write(const fs::path &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path.string();
}

// A scratch folder with the job folder `job\` in it, current for the test as
// a run's folder is; and another program's handle on a file when a case
// holds one.
class JobFolder {
public:
    JobFolder() {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        root_ = fs::path(temp) / ("job-folder-" + std::to_string(::GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "job");
        old_ = fs::current_path();
        fs::current_path(root_ / "job");
    }
    ~JobFolder() {
        if (holder_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(holder_);
        fs::current_path(old_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    JobFolder(const JobFolder &) = delete;
    JobFolder &operator=(const JobFolder &) = delete;

    fs::path Root() const { return root_; }
    void Config(const std::string &bytes) const { Write(root_ / "job" / "simple.dat", bytes); }
    void Image(const fs::path &path, size_t size = kImageSize) const { Write(path, ImageBytes(size)); }
    // Another program has the file open and holds it: under an exclusive
    // lock (LockFileEx), or opened without letting anyone else read it.
    void Hold(const fs::path &path, bool share) {
        holder_ = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                share ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder_, INVALID_HANDLE_VALUE) << ::GetLastError();
        OVERLAPPED from{};
        if (share) {
            ASSERT_TRUE(::LockFileEx(holder_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from))
                << ::GetLastError();
        }
    }

private:
    fs::path root_, old_;
    HANDLE holder_ = INVALID_HANDLE_VALUE;
};

// The ANSI code page's bytes for `text`, or empty when it cannot say them.
std::string Ansi(const std::wstring &text) {
    BOOL lost = FALSE;
    std::string bytes(16, '\0');
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()),
                                        bytes.data(), static_cast<int>(bytes.size()), nullptr, &lost);
    if (n <= 0 || lost)
        return {};
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

struct JobCase {
    const char *name;
    std::function<void(JobFolder &)> setUp;
    TEnding ending;
    // The whole message; with `reason`, the system's reason follows it.
    std::string why;
    bool reason = false;
    bool boxSaysAll = false;
    std::string line;  // the name the run goes on with, when it reads the image
};

void PrintTo(const JobCase &c, std::ostream *os) { *os << c.name; }

// A folder the run reads its image from, going on with `line` as its name.
JobCase Reads(const char *name, std::function<void(JobFolder &)> setUp, const std::string &line) {
    return {name, std::move(setUp), TEnding::None, "", false, false, line};
}
// A folder the run ends on: `why` whole, or followed by the system's reason.
enum TWhy { Whole, Reason };
JobCase Ends(const char *name, std::function<void(JobFolder &)> setUp, TEnding ending, const std::string &why,
             TWhy reason, bool boxSaysAll) {
    return {name, std::move(setUp), ending, why, reason == Reason, boxSaysAll, ""};
}

class WindowsJobFolder : public ::testing::TestWithParam<JobCase> {};

TEST_P(WindowsJobFolder, GivesTheRunItsImageOrItsEnding) {
    const JobCase &c = GetParam();
    JobFolder folder;
    c.setUp(folder);
    std::vector<uint8_t> buffer(kImageSize);
    const TJobImage job = ReadJobImage(CurrentFolder(), buffer.data(), SharedLock());
    EXPECT_EQ(job.ending, c.ending) << job.why;
    if (c.reason) {
        ASSERT_EQ(job.why.rfind(c.why, 0), 0u) << job.why;
        const std::string reason = job.why.substr(c.why.size());
        EXPECT_FALSE(reason.empty()) << job.why;
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << job.why;
    } else {
        EXPECT_EQ(job.why, c.why);
    }
    EXPECT_EQ(job.boxSaysAll, c.boxSaysAll);
    if (c.ending == TEnding::None) {
        EXPECT_EQ(job.line, c.line);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), ImageBytes(kImageSize));
    }
}

const std::string kFw = "./fw.bin";

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsJobFolder,
    ::testing::Values(
        Reads("Image", [](JobFolder &f) { f.Config("fw.bin\r\n"); f.Image("fw.bin"); }, "fw.bin"),
        Reads("EndsAtCtrlZ", [](JobFolder &f) { f.Config("fw.bin\x1a" "junk"); f.Image("fw.bin"); }, "fw.bin"),
        Reads("BlanksArePartOfTheName", [](JobFolder &f) { f.Config(" fw .bin\n"); f.Image(" fw .bin"); },
              " fw .bin"),
        Reads("ParentWithBackslash", [](JobFolder &f) { f.Config("..\\fw.bin"); f.Image(f.Root() / "fw.bin"); },
              "..\\fw.bin"),
        Reads("Utf8Name",
              [](JobFolder &f) { f.Config("\xc3\x9c-\xe6\x9d\xbf.bin"); f.Image(fs::path(L"\u00dc-\u677f.bin")); },
              "\xc3\x9c-\xe6\x9d\xbf.bin"),
        Ends("NoConfig", [](JobFolder &) {}, TEnding::FileError, "cannot open ./simple.dat: ", Reason, true),
        Ends("ConfigIsAFolder", [](JobFolder &f) { fs::create_directory(f.Root() / "job" / "simple.dat"); },
             TEnding::FileError, "./simple.dat is a folder, not a regular file", Whole, true),
        // "./" before a drive letter names nothing: the image is always the folder's.
        Ends("AbsoluteName",
             [](JobFolder &f) { f.Image(f.Root() / "fw.bin"); f.Config((f.Root() / "fw.bin").string()); },
             TEnding::ImageUnreadable, "cannot open ./", Reason, false),
        Ends("EmptyLineNamesTheFolder", [](JobFolder &f) { f.Config("\r\nfw.bin\r\n"); }, TEnding::ImageUnreadable,
             "cannot open ./: ", Reason, false),
        Ends("Missing", [](JobFolder &f) { f.Config("fw.bin"); }, TEnding::ImageUnreadable, "cannot open ./fw.bin: ",
             Reason, false),
        Ends("ImageIsAFolder", [](JobFolder &f) { f.Config("fw"); fs::create_directory("fw"); },
             TEnding::ImageUnreadable, "cannot open ./fw: ", Reason, false),
        Ends("WrongSize", [](JobFolder &f) { f.Config("fw.bin"); f.Image("fw.bin", 1000); }, TEnding::FileSize,
             kFw + " is 1000 bytes, not 983040", Whole, true),
        Ends("Empty", [](JobFolder &f) { f.Config("fw.bin"); f.Image("fw.bin", 0); }, TEnding::FileError,
             kFw + " is empty", Whole, true),
        // A reserved name designates the device in every folder: never opened.
        Ends("DeviceName", [](JobFolder &f) { f.Config("NUL"); }, TEnding::FileError,
             "./NUL is a character device, not a regular file", Whole, true),
        Ends("LockedByAnother", [](JobFolder &f) { f.Config("fw.bin"); f.Image("fw.bin"); f.Hold("fw.bin", true); },
             TEnding::FileError, kFw + " is locked by another program", Whole, false),
        Ends("OpenWithoutSharing",
             [](JobFolder &f) { f.Config("fw.bin"); f.Image("fw.bin"); f.Hold("fw.bin", false); },
             TEnding::FileError, kFw + " is locked by another program", Whole, false)),
    [](const auto &info) { return std::string(info.param.name); });

// A name saved by an editor in the ANSI code page is not UTF-8: its bytes are
// read in that code page.
TEST(WindowsJobName, AnsiBytesNameTheFileInTheAnsiCodePage) {
    const std::wstring name = L"\u00dcbung.bin";
    const std::string bytes = Ansi(name);
    if (bytes.empty() || bytes.size() == 10)  // unsayable, or the same bytes as UTF-8 would be
        GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " has no single byte for U+00DC";
    JobFolder folder;
    folder.Config(bytes);
    folder.Image(fs::path(name));
    std::vector<uint8_t> buffer(kImageSize);
    const TJobImage job = ReadJobImage(CurrentFolder(), buffer.data(), SharedLock());
    EXPECT_EQ(job.ending, TEnding::None) << job.why;
    EXPECT_EQ(job.line, bytes);
}

// A file system that keeps no locks lets the image be read; one whose lock
// fails otherwise ends the run with the system's reason.
unsigned long NoLocks(void *) { return ERROR_NOT_SUPPORTED; }
unsigned long LockRefused(void *) { return ERROR_ACCESS_DENIED; }

TEST(WindowsJobLock, WithoutLocksTheImageIsReadAndAFailedLockSaysWhy) {
    JobFolder folder;
    folder.Config("fw.bin");
    folder.Image("fw.bin");
    std::vector<uint8_t> buffer(kImageSize);
    EXPECT_EQ(ReadJobImage(CurrentFolder(), buffer.data(), NoLocks).ending, TEnding::None);
    const TJobImage refused = ReadJobImage(CurrentFolder(), buffer.data(), LockRefused);
    EXPECT_EQ(refused.ending, TEnding::FileError);
    EXPECT_EQ(refused.why.rfind("cannot lock ./fw.bin: ", 0), 0u) << refused.why;
    EXPECT_GT(refused.why.size(), std::string("cannot lock ./fw.bin: ").size());
}

}  // namespace

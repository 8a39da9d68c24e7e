// Reading simple.dat and the image it names, for a run, the gang view's look
// at its job folder and --approve alike: one rule for the name, one for the
// size, one way to read. The rules (ImageFiles.cpp) are the same everywhere;
// the file, lock and clock calls below them are the platform's
// (ImageFilesPosix.cpp, ImageFilesWin32.cpp), behind the functions declared here.
#pragma once

#include "RunTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#ifdef _WIN32
// Takes the shared lock the image is read under on an open file, without
// waiting, as LockFileEx does: 0 when it is had, else the system's error code
// (ERROR_LOCK_VIOLATION while another program holds the file); LockFileEx
// itself unless a test puts in a file system that answers otherwise.
using TLockFunction = unsigned long (*)(void *file);
#else
// Takes the lock the image is read under, as flock(2) does; flock itself
// unless a test puts in a file system that answers otherwise (one whose lock
// service is down, say).
using TLockFunction = int (*)(int fd, int operation);
#endif

// The job's configuration, in the job folder.
extern const char kConfigName[];

// A folder as the platform designates it (a directory descriptor on POSIX),
// and the current one. On Windows a run reads only the current folder, so
// CurrentFolder() is the one folder there is.
int CurrentFolder();
// The shared, non-blocking lock the image is read under (flock on POSIX,
// LockFileEx on Windows).
TLockFunction SharedLock();

// A file could not be opened, read, sized or closed.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The image simple.dat in `folder` (a directory descriptor, or AT_FDCWD)
// names: its first line, up to a carriage return, Ctrl-Z, line feed or the
// end of the file; blanks are part of the name. Only a regular file is read,
// never a FIFO or a device put in its place. Raises EInOutError, naming the
// file as `shownAs`.
std::string ReadImageName(int folder, const std::string &shownAs);

// Adds the bytes of one read of simple.dat to its first line, up to a
// carriage return, Ctrl-Z or line feed; true once the line has ended. A line
// of `longest` bytes names no file on the platform: EInOutError, naming the
// file as `shownAs`, rather than reading on and filling memory.
bool TakeNameLine(std::string &line, const char *bytes, size_t length, size_t longest, const std::string &shownAs);

// Why simple.dat in `folder` is no configuration at all (missing, or a
// folder), naming it "./simple.dat"; empty when it is there.
std::string ConfigMissing(int folder);
// The folder's absolute name, its bytes as the file system keeps them;
// empty when it cannot be told.
std::string FolderName(int folder);

// What `name` in `folder` is when it is there and no regular file ("a FIFO",
// "a character device", ...); empty otherwise.
std::string NotARegularFile(int folder, const std::string &name);

// Sizes a file (opened for reading only) in bytes, capped at INT32_MAX;
// raises EInOutError. Relative names are taken from `folder`.
int32_t GetImageSize(int folder, const std::string &Name);
int32_t GetImageSize(const std::string &Name);

// What a size says of an image: none at all, the wrong size, or an image.
enum class TImageSize { Nothing, Wrong, Right };
TImageSize CheckImageSize(int64_t size);

// What reading an image found.
enum class TImageRead {
    Whole,      // the buffer holds the image, one version of it
    WrongSize,  // the image is settled at another size than the one asked for
    Failed,     // it could not be opened, locked or read
    Changed,    // another program kept writing it while it was read
};

// Reads all `size` bytes of `name` in `folder` under a shared lock taken with
// `lock`, so a program that holds the image under an exclusive one keeps us
// out, and only as one version of it: a program that rewrites the image
// while it is read (a copy over it, a build writing its output) would leave a
// mix of two. The image counts as read when the name still designates the
// file read, its size, modification and change times did not move, two
// reads agree, and the times are older than a margin or a third read after
// the margin agrees too. Else it is read again, a few times, once the writer
// has been quiet for the margin; then Changed. WrongSize with the size in
// *found; Failed and Changed with the reason in *why.
TImageRead ReadImageSettled(int folder, const std::string &name, uint8_t *buffer, int32_t size, TLockFunction lock,
                            int64_t *found, std::string *why);

// What a job folder holds for a run: the image simple.dat names, read whole,
// or why it does not run and how a run ends on it.
struct TJobImage {
    TEnding ending = TEnding::None;  // None: the buffer holds the image
    std::string line;                // simple.dat's first line: the image's name as the operator wrote it
    std::string why;                 // one line naming the file; empty when the image was read
    // The run's box is all it says (no simple.dat, an empty image, the wrong
    // size): nothing on standard error.
    bool boxSaysAll = false;
    // There is no simple.dat at all: the folder is not a job folder.
    bool noConfig = false;
};

// Reads simple.dat in `folder` (a directory descriptor, or AT_FDCWD) and the
// kImageSize bytes of the image it names into `buffer`, by one rule for every
// caller, the run, the gang view and --approve alike: the image is "./"
// followed by the first line, relative to the folder, so a first line that is
// an absolute name opens nothing, and "../fw.bin" works. Read under `lock`,
// as one version (ReadImageSettled).
TJobImage ReadJobImage(int folder, uint8_t *buffer, TLockFunction lock);

// Writes the board's number into the run's copy of the image.
void ApplyBoardNumber(uint8_t *image, const TBoardStamp &stamp);

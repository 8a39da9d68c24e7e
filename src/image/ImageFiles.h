// Reading simple.dat and the image it names, for a run and for the gang
// view's look at its job folder alike: one rule for the name, one for the
// size, one way to read.
#pragma once

#include "UploadEngine.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// A file could not be opened, read, sized or closed.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// simple.dat is there in `folder` (a directory descriptor, or AT_FDCWD) and
// is no folder.
bool ConfigExists(int folder);
// The image simple.dat in `folder` names: its first line, up to a carriage
// return, Ctrl-Z, line feed or the end of the file; blanks are part of the
// name. Only a regular file is read, never a FIFO or a device put in its
// place. Raises EInOutError, naming the file as `shownAs`.
std::string ReadImageName(int folder, const std::string &shownAs);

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
// The same for a caller that needs only whether it was read, and why not.
bool ReadImageAlone(int folder, const std::string &name, uint8_t *buffer, int32_t size, TLockFunction lock,
                    std::string *why);

// Writes the board's number into the run's copy of the image.
void ApplyBoardNumber(uint8_t *image, const TBoardStamp &stamp);

// The job folder's rules, for every caller alike: simple.dat names the image,
// "./" and the first line relative to the folder; its size, and how a run
// ends on what the folder holds. The file calls are the platform's (ImageFiles.h).
#include "ImageFiles.h"

#include <algorithm>

const char kConfigName[] = "simple.dat";

bool TakeNameLine(std::string &line, const char *bytes, size_t length, size_t longest, const std::string &shownAs) {
    const char *end = bytes + length;
    const char *stop = bytes;
    while (stop != end && *stop != '\r' && *stop != '\x1a' && *stop != '\n')
        ++stop;
    line.append(bytes, static_cast<size_t>(stop - bytes));
    if (line.size() >= longest)
        throw EInOutError("the first line of " + shownAs + " runs past " + std::to_string(longest - 1) +
                          " bytes, longer than any path");
    return stop != end;
}

TJobImage ReadJobImage(int folder, uint8_t *buffer, TLockFunction lock) {
    TJobImage job;
    const auto refuse = [&job](TEnding ending, const std::string &why, bool boxSaysAll = false) {
        job.ending = ending;
        job.why = why;
        job.boxSaysAll = boxSaysAll;
        return job;
    };
    const std::string missing = ConfigMissing(folder);
    if (!missing.empty()) {
        job.noConfig = true;
        return refuse(TEnding::FileError, missing, true);
    }
    const int32_t size = kImageSize;
    try {
        job.line = ReadImageName(folder, std::string("./") + kConfigName);
        // Relative to the folder whatever the line holds: ".//tmp/fw.bin"
        // opens nothing, and an empty line names the folder itself.
        const std::string name = "./" + job.line;
        // Its errors (missing, a folder) are the run's I/O errors. The size it
        // finds may be a copy's half-way one: the settled read below decides.
        GetImageSize(folder, name);
        int64_t found = 0;
        std::string why;
        switch (ReadImageSettled(folder, name, buffer, size, lock, &found, &why)) {
        case TImageRead::Whole: return job;
        case TImageRead::WrongSize: {
            if (CheckImageSize(found) != TImageSize::Nothing)
                return refuse(TEnding::FileSize,
                              name + " is " + std::to_string(found) + " bytes, not " + std::to_string(size), true);
            // A FIFO or a device in the image's place has no size either.
            if (const std::string kind = NotARegularFile(folder, name); !kind.empty())
                return refuse(TEnding::FileError, name + " is " + kind + ", not a regular file", true);
            return refuse(TEnding::FileError, name + " is empty", true);
        }
        case TImageRead::Failed: return refuse(TEnding::FileError, why);
        // Neither version is known to be the one meant: nothing is sent.
        case TImageRead::Changed: return refuse(TEnding::ImageChanged, why);
        }
    } catch (const EInOutError &e) {
        return refuse(TEnding::ImageUnreadable, e.what());
    }
    return job;
}

TImageSize CheckImageSize(int64_t size) {
    if (size <= 0)
        return TImageSize::Nothing;
    return size == kImageSize ? TImageSize::Right : TImageSize::Wrong;
}

void ApplyBoardNumber(uint8_t *image, const TBoardStamp &stamp) {
    std::copy(stamp.bytes.begin(), stamp.bytes.end(), image + stamp.offset);
}


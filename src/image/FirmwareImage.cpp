// Finds the image that "simple.dat" names, checks its size, reads it whole and
// compresses it. Every failure is reported before the port is touched.
#include "FirmwareImage.h"

#include "LZSSDLL.h"
#include "ShownText.h"

#include <cstdio>

namespace {
// The box says only "File Error"; standard error says why.
void SayWhy(const std::string &cause) { std::fprintf(stderr, "upload: %s\n", cause.c_str()); }

// A run started where there is no job: which file was looked for where, and
// how to start in a job folder, for an operator who started us from the menu.
std::string NoJobHere(int folder) {
    const std::string name = FolderName(folder);
    return std::string("no ") + kConfigName + " in " + (name.empty() ? std::string("this folder") : EscapeText(name)) +
           ": open the job folder with Simple upload in the file manager (\"Open with\"), or name it on the "
           "command line: simple-upload FOLDER";
}
}  // namespace

TFirmwareImage::TFirmwareImage(TRunControl &control, TRunObserver &observer)
    : control_(control), observer_(observer), compress_(LzssCompress), lock_(SharedLock()), imageBuf_(kBufferSize),
      compBuf_(kBufferSize) {}

bool TFirmwareImage::PrepareImage() {
    try {
        return PrepareImageFiles();
    } catch (const EInOutError &) {
        // The run's catch-all shows the box; the ending is the file's.
        control_.SetEnding(TEnding::ImageUnreadable);
        throw;
    }
}

bool TFirmwareImage::PrepareImageFiles() {
    uint8_t *const ImageBuf = imageBuf_.data();
    const TJobImage job = ReadJobImage(CurrentFolder(), ImageBuf, lock_);
    switch (job.ending) {
    case TEnding::None: break;
    case TEnding::ImageUnreadable: throw EInOutError(job.why);
    default:
        if (!job.boxSaysAll)
            SayWhy(job.why);
        if (job.noConfig) {
            const std::string why = NoJobHere(CurrentFolder());
            SayWhy(why);
            control_.Log(why);
        }
        control_.Report(job.ending);
        return false;
    }
    name_ = job.line;
    // The front end may refuse the image (not the one it was told, not
    // approved, no number to be had) or give the board its number.
    const TImageVerdict verdict = observer_.ImageRead(job.line, ImageBuf);
    if (control_.Ended())
        return false;  // the image was refused where it was read, or the run cancelled meanwhile
    if (verdict.refusal != TEnding::None) {
        control_.Report(verdict.refusal);
        return false;
    }
    ApplyBoardNumber(ImageBuf, verdict.stamp);

    int32_t length = 0;  // a compressor that stores nothing is refused below
    compress_(ImageBuf, kImageSize, compBuf_.data(), &length);
    if (length < 1 || length > kMaxCompSize) {
        // Blocks are cut whole from CompBuf: a length outside it never goes out.
        control_.Report(TEnding::CompressedSize, std::to_string(length));
        return false;
    }
    compSize_ = length;
    return true;
}

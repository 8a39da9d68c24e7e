// Compresses firmware-like images of 983,040 bytes, made from the machine's own
// programs and libraries (erased flash is 0xFF), and prints our size against the
// greedy parse and our time against `gzip -9` on the same bytes.
#include "LZSSDLL.h"
#include "LzssDecode.h"
#include "LzssGreedy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed unchanged to posix_spawnp, so gzip runs with this process's environment.
extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kImageSize = 983040;
// Each round times every contender once, side by side, so a busy moment on the
// machine hits them alike; the best round of each counts.
constexpr int kRounds = 9;

Bytes readFile(const std::string &path) {
    Bytes data;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.insert(data.end(), buf, buf + got);
        std::fclose(f);
    }
    return data;
}

// An unopenable file or one shorter than 4 bytes leaves `head` empty, which can't equal the four
// magic bytes, so both cases count as not ELF.
bool isElf(const std::string &path) {
    const Bytes head = [&] {
        Bytes h(4);
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f || std::fread(h.data(), 1, 4, f) != 4)
            h.clear();
        if (f)
            std::fclose(f);
        return h;
    }();
    return head == Bytes{0x7F, 'E', 'L', 'F'};
}

// The first ELF file (by name) in `dir` whose size lies in [minSize, maxSize].
std::string pickElf(const std::string &dir, size_t minSize, size_t maxSize) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting makes the pick repeatable while the directory stays the
    // same.
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        // The cheap tests come first, so only regular files of the right size are opened. stat
        // follows symbolic links, so a link is judged by its target; "." and ".." drop out as
        // directories.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= minSize &&
            size_t(st.st_size) <= maxSize && isElf(path))
            return path;
    }
    // An empty string means nothing matched; main checks for it before building images.
    return {};
}

struct Image {
    std::string name;
    std::string from;
    Bytes data;
};

// `codeBytes` of the file, then erased flash up to the image size.
Image makeImage(const std::string &name, const std::string &path, size_t codeBytes) {
    Bytes data = readFile(path);
    // The first resize may only cut: without the min, a shorter file would grow with zeros, not
    // 0xFF. For example, a 100,000-byte program with `codeBytes` 983,040 keeps its length here,
    // then gains 883,040 bytes of 0xFF; with `codeBytes` 491,520, a larger program is cut to that
    // and the other half is erased flash.
    data.resize(std::min(data.size(), codeBytes));
    data.resize(kImageSize, 0xFF);
    return {name, path, data};
}

// Wall time of one call, on a clock that system time changes can't move.
template <typename F> double seconds(F &&run) {
    const auto t0 = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// `gzip <level> -c file > /dev/null`, as a separate process.
void runGzip(const char *level, const std::string &file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 goes to /dev/null in the child alone, so gzip's output costs no pipe or disk
    // and this program's own stdout is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>("gzip"), const_cast<char *>(level), const_cast<char *>("-c"),
                    const_cast<char *>(file.c_str()), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "gzip", &actions, nullptr, argv, environ) == 0) {
        int status;
        // Waiting here makes the caller's timing cover gzip's whole run, and reaps the child
        // before the next round.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

// mkstemp replaces the X's in place, so `path` must be a writable array. Empty data is valid: zero
// bytes written equals its size, and the path comes back. The caller unlinks the file.
std::string writeTemp(const Bytes &data) {
    char path[] = "/tmp/lzss_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    const bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    close(fd);
    return ok ? path : std::string();
}

using Compressor = int32_t (*)(const uint8_t *, int32_t, uint8_t *, int32_t *);

// `out` must already have room for the worst case; its size stays as it was, and the return value
// alone says how many of its bytes count.
size_t compressedSize(Compressor compress, const Bytes &data, Bytes &out) {
    int32_t length = 0;
    compress(data.data(), int32_t(data.size()), out.data(), &length);
    return size_t(length);
}

}  // namespace

int main() {
    const std::string program = pickElf("/usr/bin", kImageSize, SIZE_MAX);
    const std::string midProgram = pickElf("/usr/bin", kImageSize / 2, 4 * kImageSize);
    // 65,536 to 262,144 bytes, so at least 720,896 bytes of this image are erased flash.
    const std::string smallProgram = pickElf("/usr/bin", 64 * 1024, 256 * 1024);
    std::string library = "/lib/x86_64-linux-gnu/libc.so.6";
    // Where libc isn't at that path, any large enough ELF file directly in /usr/lib stands in.
    if (!isElf(library))
        library = pickElf("/usr/lib", kImageSize, SIZE_MAX);
    if (program.empty() || midProgram.empty() || smallProgram.empty() || library.empty()) {
        std::fprintf(stderr, "lzss_bench: not enough ELF files found to build the images\n");
        return 1;
    }
    const std::vector<Image> images = {
        makeImage("code", program, kImageSize),
        makeImage("library", library, kImageSize),
        makeImage("half code, half erased", midProgram, kImageSize / 2),
        makeImage("small program, erased", smallProgram, kImageSize),
    };

    const std::string empty = writeTemp({});
    std::printf("Images of %zu bytes; times are the best of %d rounds; gzip's process start, timed "
                "on an empty file, is subtracted from its time.\n\n",
                kImageSize, kRounds);
    std::printf("%-24s %9s %9s %8s %9s %11s %8s %9s %8s\n", "image", "ours", "greedy", "o/greedy",
                "ours ms", "gzip-9 ms", "o/gzip", "greedy ms", "start ms");

    int failures = 0;
    bool neverLarger = true, halfOfGzip = true;
    // One worst-case buffer serves both compressors, which keeps its allocation out of the
    // timings.
    Bytes out(LZSS_MAX_COMPRESSED(kImageSize));
    for (const Image &image : images) {
        const size_t greedy = compressedSize(lzss::CompressGreedy, image.data, out);
        // Must run after the greedy parse: both write to `out`, and the round trip below decodes
        // what was written last.
        const size_t ours = compressedSize(LzssCompress, image.data, out);
        if (LzssDecode(out.data(), ours) != image.data) {
            std::fprintf(stderr, "%s: round trip failed\n", image.name.c_str());
            ++failures;
        }
        const std::string file = writeTemp(image.data);
        // In seconds, far above any real round, so the first round replaces them.
        double oursTime = 1e9, greedyTime = 1e9, gzipTime = 1e9, gzipStart = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            oursTime = std::min(oursTime, seconds([&] { compressedSize(LzssCompress, image.data, out); }));
            gzipTime = std::min(gzipTime, seconds([&] { runGzip("-9", file); }));
            gzipStart = std::min(gzipStart, seconds([&] { runGzip("-9", empty); }));
            greedyTime = std::min(greedyTime, seconds([&] { compressedSize(lzss::CompressGreedy, image.data, out); }));
        }
        unlink(file.c_str());
        // Each minimum is taken over all rounds before subtracting. With a best of 60 ms and a
        // start of 2 ms, gzip counts as 58 ms, and ours must take at most 29 ms to keep
        // `halfOfGzip` true.
        gzipTime -= gzipStart;
        neverLarger = neverLarger && ours <= greedy;
        halfOfGzip = halfOfGzip && oursTime <= 0.5 * gzipTime;
        std::printf("%-24s %9zu %9zu %8.4f %9.2f %11.2f %8.3f %9.2f %8.2f\n", image.name.c_str(), ours,
                    greedy, double(ours) / double(greedy), oursTime * 1e3, gzipTime * 1e3,
                    oursTime / gzipTime, greedyTime * 1e3, gzipStart * 1e3);
    }
    unlink(empty.c_str());
    std::printf("\nNo larger than greedy on every image: %s. At most half of gzip -9's time on every "
                "image: %s.\n",
                neverLarger ? "yes" : "NO", halfOfGzip ? "yes" : "NO");
    std::printf("\nSources:\n");
    for (const Image &image : images)
        std::printf("  %-24s %s\n", image.name.c_str(), image.from.c_str());
    // Only failed round trips affect the exit status here; the size and time verdicts are just
    // printed.
    return failures == 0 ? 0 : 1;
}

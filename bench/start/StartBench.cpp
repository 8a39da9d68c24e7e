// How soon `upload --batch` puts its first byte on the line: from the moment
// the program is started to the first byte a pseudo-terminal reads from it,
// less the time the compressor takes on the same image (timed here, on this
// machine, in this process), and which libraries the run has mapped by then
// (/proc/PID/maps). Each round starts one run, reads its first byte, then
// cancels it with SIGTERM, as a signal from the line would.
//   start_bench [ROUNDS [UPLOAD]]   (15 rounds, the median and the best
//   count; UPLOAD: another build's program, to compare)
#include "LZSSDLL.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kImageSize = 983040;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The image the package test uploads: 20,000 bytes of text, then erased flash.
std::vector<uint8_t> TestImage() {
    std::vector<uint8_t> image(kImageSize, 0xFF);
    const std::string text = "code of the test image 0123456789\n";
    for (int i = 0; i < 20000; ++i)
        image[i] = static_cast<uint8_t>(text[i % text.size()]);
    return image;
}

bool WriteFile(const std::string &path, const void *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(data, 1, size, f) == size;
    return f && std::fclose(f) == 0 && ok;
}

// The shared objects mapped into `pid`, by path.
std::set<std::string> Mapped(pid_t pid) {
    std::set<std::string> objects;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            objects.insert(line.substr(slash));
    }
    return objects;
}

struct TRound {
    double firstByteMs = -1;
    std::set<std::string> mapped;
};

TRound StartOnce(const std::string &upload, const std::string &job) {
    TRound round;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return round;
    const std::string device = ::ptsname(master);
    // Held open here, so the master does not read as hung up before the run opens it.
    const int slave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::vector<std::string> args = {upload, "--batch", "--poll-ms", "1", "--port", "COM1=" + device, job};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const Clock::time_point started = Clock::now();
    if (posix_spawn(&pid, upload.c_str(), &files, nullptr, argv.data(), environ) == 0) {
        pollfd look{master, POLLIN, 0};
        if (::poll(&look, 1, 10000) == 1 && (look.revents & POLLIN)) {
            round.firstByteMs = Ms(Clock::now() - started);
            round.mapped = Mapped(pid);
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&files);
    ::close(slave);
    ::close(master);
    return round;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string upload = argc > 2 ? argv[2] : UPLOAD_PATH;
    char folder[] = "/tmp/start_bench.XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string job = folder;
    const std::vector<uint8_t> image = TestImage();
    const char config[] = "fw.bin\r\n";
    if (!WriteFile(job + "/fw.bin", image.data(), image.size()) || !WriteFile(job + "/simple.dat", config, 8))
        return 1;

    // The compression the run does once before its first byte, timed alike.
    std::vector<uint8_t> packed(LZSS_MAX_COMPRESSED(kImageSize));
    std::vector<double> compression;
    for (int i = 0; i < std::max(rounds, 5); ++i) {
        int32_t length = 0;
        const Clock::time_point t = Clock::now();
        LzssCompress(image.data(), kImageSize, packed.data(), &length);
        compression.push_back(Ms(Clock::now() - t));
    }

    std::vector<double> firstByte;
    TRound last;
    for (int i = 0; i < rounds; ++i) {
        TRound round = StartOnce(upload, job);
        if (round.firstByteMs < 0) {
            std::fprintf(stderr, "start_bench: round %d: no byte on the line within 10 s\n", i + 1);
            return 1;
        }
        firstByte.push_back(round.firstByteMs);
        last = std::move(round);
    }
    ::unlink((job + "/fw.bin").c_str());
    ::unlink((job + "/simple.dat").c_str());
    ::rmdir(folder);

    const double compress = Median(compression);
    std::printf("%s --batch, %d rounds: start to the first byte on the line\n", upload.c_str(), rounds);
    std::printf("  median %6.1f ms   best %6.1f ms\n", Median(firstByte),
                *std::min_element(firstByte.begin(), firstByte.end()));
    std::printf("  the compression (median of %zu): %.1f ms\n", compression.size(), compress);
    std::printf("  less the compression: median %6.1f ms   best %6.1f ms\n", Median(firstByte) - compress,
                *std::min_element(firstByte.begin(), firstByte.end()) - compress);
    std::printf("  shared objects mapped at the first byte: %zu\n", last.mapped.size());
    for (const char *gui : {"libQt6Gui", "libQt6Widgets", "libQt6Charts", "libpq"})
        for (const std::string &object : last.mapped)
            if (object.find(gui) != std::string::npos)
                std::printf("  also mapped: %s\n", object.c_str());
    return 0;
}

// simloader: plays a device's boot loader on a pseudo-terminal (or a real
// serial line), so `upload` can be run and demonstrated without the hardware.
// LoaderDevice speaks the protocol; this file adds the line, the pacing of a
// real line, the flash-write delay, the host-silence timeout and the log.
#include "LoaderDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace simloader;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

const Clock::time_point g_start = Clock::now();

void Log(const std::string &line) {
    const double t = std::chrono::duration<double>(Clock::now() - g_start).count();
    std::fprintf(stderr, "[%9.3f] %s\n", t, line.c_str());
    std::fflush(stderr);
}

[[noreturn]] void Fail(const std::string &why) {
    std::fprintf(stderr, "simloader: %s\n", why.c_str());
    std::exit(2);
}

struct Options {
    LoaderFaults faults;
    std::string tty;
    std::string flash = "flash.bin";
    int flashDelayMs = 3000;
    long baud = 0;
    int hostTimeoutMs = 1000;
    int dropDelayMs = 5;
    long chatterRate = 0;  // bytes a second from the host's open until the wake-up
};

long ParseNumber(const QString &text, const char *what, long lo, long hi) {
    bool ok = false;
    const long v = text.toLong(&ok);
    if (!ok || v < lo || v > hi)
        Fail(std::string("bad ") + what + ": " + text.toStdString());
    return v;
}

// "N" or "N:K": block N, K times (default once).
LoaderFaults::BlockFault ParseBlockFault(const QString &text, const char *what) {
    const QStringList parts = text.split(':');
    if (parts.size() > 2)
        Fail(std::string("bad ") + what + ": " + text.toStdString());
    LoaderFaults::BlockFault f;
    f.block = int(ParseNumber(parts[0], what, 0, 9999));
    if (parts.size() == 2)
        f.times = int(ParseNumber(parts[1], what, 1, 1000000));
    return f;
}

// Replies shorter than four bytes are padded with spaces, so "ERR" is "ERR ".
std::string ParseToken(const QString &text, const char *what) {
    std::string t = text.toStdString();
    if (t.empty() || t.size() > 4)
        Fail(std::string(what) + " must be 1 to 4 bytes: " + t);
    t.resize(4, ' ');
    return t;
}

StepAt ParseStepOption(const QString &text, const char *what) {
    const auto at = ParseStep(text.toStdString());
    if (!at)
        Fail(std::string("bad ") + what + ": " + text.toStdString() +
             " (greeting|nono|daco|length|block:N|checksum|end)");
    return *at;
}

// Every option the program takes, each with its help line.
struct OptionList {
    const QCommandLineOption tty{"tty", "Serve this serial device (raw 115200 8N1) instead of a pty.", "device"};
    const QCommandLineOption flash{"flash", "Where the decoded image is written (default flash.bin).", "path"};
    const QCommandLineOption flashDelay{"flash-delay", "Flash-write time before answering END (default 3000).",
                                        "ms"};
    const QCommandLineOption baud{"baud",
                                  "Carry bytes no faster than a line at N bit/s (10 bits a byte), both "
                                  "ways. Default: no pacing.",
                                  "N"};
    const QCommandLineOption hostTimeout{"host-timeout", "Host silence mid-run that ends the run (default 1000).",
                                         "ms"};
    const QCommandLineOption chatter{"boot-chatter", "Fault: boot text lines before the greeting."};
    const QCommandLineOption bootText{"boot-text",
                                      "Fault: this many bytes of boot text lines before the greeting "
                                      "(paced like every byte by --baud).",
                                      "BYTES"};
    const QCommandLineOption partial{"partial-greeting", "Fault: send BABABO instead of BABO."};
    const QCommandLineOption lower{"lowercase-greeting", "Fault: send \"babo\", then nothing more."};
    const QCommandLineOption stda{"stda", "Fault: answer NONO with STDA instead of STPG."};
    const QCommandLineOption nonoReply{"nono-reply", "Fault: answer NONO with this token (e.g. XXXX).", "token"};
    const QCommandLineOption dacoReply{"daco-reply", "Fault: answer DACO with this token.", "token"};
    const QCommandLineOption echoLength{"echo-length", "Fault: echo this length instead of the host's.", "N"};
    const QCommandLineOption echoDelta{"echo-length-delta", "Fault: echo the host's length plus D (e.g. 1 or -1).",
                                       "D"};
    const QCommandLineOption blockErr{"block-err", "Fault: answer block N with \"ERR \" (K times, default 1).",
                                      "N[:K]"};
    const QCommandLineOption blockBadSum{"block-bad-sum",
                                         "Fault: answer block N with a wrong sum (K times, default 1).", "N[:K]"};
    const QCommandLineOption stray{"stray-byte", "Fault: one stray 0x00 after the reply to block N.", "N"};
    const QCommandLineOption wrongChecksum{"wrong-checksum", "Fault: whole-image checksum + 1."};
    const QCommandLineOption endReply{"end-reply",
                                      "Fault: answer this after the flash write instead of \"END \" "
                                      "(e.g. ERR; padded with spaces).",
                                      "token"};
    const QCommandLineOption silentAt{"silent-at", "Fault: stop answering from this step on.", "step"};
    const QCommandLineOption hangUpAt{"hangup-at", "Fault: close the line and exit at this step.", "step"};
    const QCommandLineOption dropAfter{"drop-after",
                                       "Fault: answer this step, then close the line and exit, as a device "
                                       "that resets (block:N|checksum|end).",
                                       "step"};
    const QCommandLineOption dropDelay{"drop-delay",
                                       "How long after its last byte left a hang-up closes the line "
                                       "(default 5).",
                                       "ms"};
    const QCommandLineOption chatterFromOpen{
        "chatter-from-open",
        "Fault: print text lines at RATE bytes a second from the moment the host opens the line until "
        "the wake-up, as a running application or a board that resets on open (also paced by --baud).",
        "RATE"};
    const QCommandLineOption bannerAfterEnd{
        "banner-after-end",
        "Fault: right after the answer to END, print BYTES of boot text, as a board that reboots once "
        "written (paced like every byte by --baud).",
        "BYTES"};
    const QCommandLineOption faultyRuns{"faulty-runs", "Faults apply to the first N wake-ups only (default: all).",
                                        "N"};

    // The order --help lists them in.
    QList<QCommandLineOption> All() const {
        return {tty, flash, flashDelay, baud, hostTimeout, chatter, bootText, partial, lower, stda, nonoReply,
                dacoReply, echoLength, echoDelta, blockErr, blockBadSum, stray, wrongChecksum,
                endReply, silentAt, hangUpAt, dropAfter, dropDelay, chatterFromOpen, bannerAfterEnd,
                faultyRuns};
    }
};

// The line, the flash file and the host's timing.
void ReadLineOptions(const QCommandLineParser &p, const OptionList &d, Options &o) {
    o.tty = p.value(d.tty).toStdString();
    if (p.isSet(d.flash))
        o.flash = p.value(d.flash).toStdString();
    if (p.isSet(d.flashDelay))
        o.flashDelayMs = int(ParseNumber(p.value(d.flashDelay), "--flash-delay", 0, 3600000));
    if (p.isSet(d.baud))
        o.baud = ParseNumber(p.value(d.baud), "--baud", 1, 100000000);
    if (p.isSet(d.hostTimeout))
        o.hostTimeoutMs = int(ParseNumber(p.value(d.hostTimeout), "--host-timeout", 1, 3600000));
}

// What the device says wrong: the greeting, its replies, the length it echoes
// and the blocks' sums.
void ReadReplyFaults(const QCommandLineParser &p, const OptionList &d, LoaderFaults &f) {
    f.bootChatter = p.isSet(d.chatter);
    if (p.isSet(d.bootText))
        f.bootTextBytes = int(ParseNumber(p.value(d.bootText), "--boot-text", 1, 1 << 24));
    f.partialGreeting = p.isSet(d.partial);
    f.lowerCaseGreeting = p.isSet(d.lower);
    if (p.isSet(d.stda))
        f.nonoReply = "STDA";
    if (p.isSet(d.nonoReply))
        f.nonoReply = ParseToken(p.value(d.nonoReply), "--nono-reply");
    if (p.isSet(d.dacoReply))
        f.dacoReply = ParseToken(p.value(d.dacoReply), "--daco-reply");
    if (p.isSet(d.echoLength))
        f.lengthEcho = int32_t(ParseNumber(p.value(d.echoLength), "--echo-length", INT32_MIN, INT32_MAX));
    if (p.isSet(d.echoDelta))
        f.lengthEchoDelta =
            int32_t(ParseNumber(p.value(d.echoDelta), "--echo-length-delta", INT32_MIN, INT32_MAX));
    if (p.isSet(d.blockErr))
        f.errReply = ParseBlockFault(p.value(d.blockErr), "--block-err");
    if (p.isSet(d.blockBadSum))
        f.wrongSum = ParseBlockFault(p.value(d.blockBadSum), "--block-bad-sum");
    if (p.isSet(d.stray))
        f.strayByteAfterBlock = int(ParseNumber(p.value(d.stray), "--stray-byte", 0, 9999));
    f.wrongChecksum = p.isSet(d.wrongChecksum);
    if (p.isSet(d.endReply))
        f.endReply = ParseToken(p.value(d.endReply), "--end-reply");
}

// Where the device falls silent or goes, what it says besides the protocol,
// and for how many runs the faults hold.
void ReadLineFaults(const QCommandLineParser &p, const OptionList &d, Options &o) {
    LoaderFaults &f = o.faults;
    if (p.isSet(d.silentAt))
        f.silentAt = ParseStepOption(p.value(d.silentAt), "--silent-at");
    if (p.isSet(d.hangUpAt))
        f.hangUpAt = ParseStepOption(p.value(d.hangUpAt), "--hangup-at");
    if (p.isSet(d.dropAfter))
        f.dropAfter = ParseStepOption(p.value(d.dropAfter), "--drop-after");
    if (p.isSet(d.dropDelay))
        o.dropDelayMs = int(ParseNumber(p.value(d.dropDelay), "--drop-delay", 0, 60000));
    if (p.isSet(d.chatterFromOpen))
        o.chatterRate = ParseNumber(p.value(d.chatterFromOpen), "--chatter-from-open", 1, 10000000);
    if (p.isSet(d.bannerAfterEnd))
        f.bannerAfterEnd = int(ParseNumber(p.value(d.bannerAfterEnd), "--banner-after-end", 1, 1 << 24));
    if (p.isSet(d.faultyRuns))
        f.faultyRuns = int(ParseNumber(p.value(d.faultyRuns), "--faulty-runs", 1, 1000000));
}

Options ParseOptions(const QCoreApplication &app) {
    QCommandLineParser p;
    p.setApplicationDescription(
        "Plays a device's boot loader on a serial line for `upload`.\n"
        "Without --tty it creates a pseudo-terminal, prints the slave's path on\n"
        "stdout (give it to `upload --port COM1=PATH`) and serves it until killed.\n"
        "After every ending it waits for the next wake-up. Events go to stderr.\n"
        "Fault steps: greeting|nono|daco|length|block:N|checksum|end.");
    p.addHelpOption();
    const OptionList d;
    p.addOptions(d.All());
    p.process(app);
    if (!p.positionalArguments().isEmpty())
        Fail("unexpected argument: " + p.positionalArguments().first().toStdString());

    // Read in a fixed order: of several bad values, the first in it is the one refused.
    Options o;
    ReadLineOptions(p, d, o);
    ReadReplyFaults(p, d, o.faults);
    ReadLineFaults(p, d, o);
    return o;
}

void MakeRaw(int fd, const std::string &path, speed_t speed) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        Fail(path + ": not a terminal: " + std::strerror(errno));
    cfmakeraw(&t);
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetspeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        Fail(path + ": cannot set the line: " + std::strerror(errno));
}

// A pty pair whose slave is raw from the start, so nothing echoes or
// translates before the host configures it. Returns the master.
int OpenPty(std::string &slavePath) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
        Fail(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    slavePath = ptsname(m);
    const int s = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (s < 0)
        Fail(slavePath + ": " + std::strerror(errno));
    // Not the host's speed, so the line report shows whether the host set its own.
    MakeRaw(s, slavePath, B9600);
    close(s);
    return m;
}

int OpenTty(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        Fail(path + ": " + std::strerror(errno));
    MakeRaw(fd, path, B115200);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

bool WriteFlash(const std::string &path, const std::vector<uint8_t> &image) {
    // Written aside and renamed, so the flash file is never seen half written.
    const std::string tmp = path + ".part";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        Log("flash write failed: " + tmp + ": " + std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        Log("flash write failed: " + path + ": " + std::strerror(errno));
        std::remove(tmp.c_str());
        return false;
    }
    Log("flash written: " + path + " (" + std::to_string(image.size()) + " bytes)");
    return true;
}

// One byte and the moment it is due: when it would have arrived on a real
// line (input) or when it may leave (output).
struct Timed {
    uint8_t byte;
    Clock::time_point due;
};

class LineServer {
public:
    LineServer(int fd, bool pty, const Options &o)
        : fd_(fd), pty_(pty), o_(o), device_(o.faults),
          byteTime_(o.baud > 0 ? nanoseconds(10'000'000'000LL / o.baud) : nanoseconds(0)),
          hostPresent_(!pty) {}

    int serve();

private:
    bool pacing() const { return byteTime_.count() > 0; }
    void take(LoaderOutput &&out, Clock::time_point base);
    void feedDue(Clock::time_point now);
    void feedInput(Clock::time_point now);
    void writeDue(Clock::time_point now);
    bool readLine(Clock::time_point now, bool hostThere);
    void hostGone();
    void reportHostLine();
    std::optional<Clock::time_point> nextDue() const;
    void chatter(Clock::time_point now);
    bool chattering() const {
        return o_.chatterRate > 0 && hostPresent_ && device_.run() == 0 && device_.state() == LoaderDevice::State::Idle;
    }

    int fd_;
    bool pty_;
    const Options &o_;
    LoaderDevice device_;
    nanoseconds byteTime_;
    std::deque<Timed> in_, out_;
    Clock::time_point lastInDue_{}, lastOutDue_{};
    Clock::time_point lastActivity_ = Clock::now();
    std::optional<Clock::time_point> flashDue_;
    std::optional<Clock::time_point> dropDue_;
    bool hostPresent_;  // a pty's slave is held open by the host
    bool lineReported_ = false;
    std::optional<Clock::time_point> chatterNext_;  // when the next chatter byte is due
    std::string chatterLine_;
    size_t chatterAt_ = 0;
    long chatterLines_ = 0;
};

// Text at the chatter rate, from the host's open until the device is woken;
// the greeting and everything else follow it.
void LineServer::chatter(Clock::time_point now) {
    if (!chattering()) {
        chatterNext_.reset();
        return;
    }
    if (!chatterNext_) {
        chatterNext_ = now;
        Log("fault: chatter at " + std::to_string(o_.chatterRate) + " bytes/s until the wake-up");
    }
    const nanoseconds every(1'000'000'000LL / o_.chatterRate);
    while (*chatterNext_ <= now) {
        if (chatterAt_ == chatterLine_.size()) {
            chatterLine_ = "app: running, tick " + std::to_string(++chatterLines_) + "\r\n";
            chatterAt_ = 0;
        }
        Clock::time_point due = *chatterNext_;
        if (pacing())
            due = std::max(due, lastOutDue_ + byteTime_);
        lastOutDue_ = std::max(lastOutDue_, due);
        out_.push_back({uint8_t(chatterLine_[chatterAt_++]), due});
        *chatterNext_ += every;
    }
}

// Logs the device's events and queues its bytes, paced from `base`: the
// moment the last byte they answer arrived.
void LineServer::take(LoaderOutput &&out, Clock::time_point base) {
    for (const auto &e : out.events)
        Log(e.text);
    for (uint8_t b : out.bytes) {
        Clock::time_point due = base;
        if (pacing()) {
            due = std::max(base, lastOutDue_) + byteTime_;
            lastOutDue_ = due;
        }
        out_.push_back({b, due});
    }
}

void LineServer::feedDue(Clock::time_point now) {
    feedInput(now);
    if (device_.state() == LoaderDevice::State::FlashPending && !flashDue_)
        flashDue_ = now + milliseconds(o_.flashDelayMs);
}

void LineServer::feedInput(Clock::time_point now) {
    if (pacing()) {
        while (!in_.empty() && in_.front().due <= now && device_.state() != LoaderDevice::State::FlashPending) {
            const Timed t = in_.front();
            in_.pop_front();
            take(device_.feed(&t.byte, 1), t.due);
            lastActivity_ = now;
        }
        return;
    }
    if (in_.empty())
        return;
    std::vector<uint8_t> chunk;
    for (const Timed &t : in_)
        chunk.push_back(t.byte);
    in_.clear();
    take(device_.feed(chunk.data(), chunk.size()), now);
    lastActivity_ = now;
}

void LineServer::writeDue(Clock::time_point now) {
    std::vector<uint8_t> chunk;
    for (const Timed &t : out_) {
        if (t.due > now)
            break;
        chunk.push_back(t.byte);
    }
    if (chunk.empty())
        return;
    const ssize_t n = write(fd_, chunk.data(), chunk.size());
    if (n > 0) {
        out_.erase(out_.begin(), out_.begin() + n);
        lastActivity_ = now;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Log("line write failed (" + std::string(std::strerror(errno)) + "): dropped " +
            std::to_string(out_.size()) + " bytes");
        out_.clear();
    }
}

// The line settings the host put on its end of the pty (a master reads the
// slave's), once per opening: what a real device would feel as the baud rate
// and framing.
void LineServer::reportHostLine() {
    if (!pty_ || lineReported_)
        return;
    lineReported_ = true;
    termios t{};
    if (tcgetattr(fd_, &t) != 0)
        return;
    static const std::pair<speed_t, long> kSpeeds[] = {
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    long baud = 0;
    for (const auto &[code, rate] : kSpeeds)
        if (cfgetospeed(&t) == code)
            baud = rate;
    static const char kBits[] = {'5', '6', '7', '8'};
    const char bits = kBits[(t.c_cflag & CSIZE) == CS5 ? 0 : (t.c_cflag & CSIZE) == CS6 ? 1
                            : (t.c_cflag & CSIZE) == CS7 ? 2 : 3];
    const char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    const char stop = (t.c_cflag & CSTOPB) ? '2' : '1';
    Log("host line: " + (baud ? std::to_string(baud) : std::string("other speed")) + " " + bits + parity + stop);
}

void LineServer::hostGone() {
    lineReported_ = false;
    if (hostPresent_)
        Log(pty_ ? "host closed the line: waiting for it to open again" : "line hung up");
    hostPresent_ = false;
}

// False when the other end is gone. Bytes the host wrote before it closed can
// still be read after the hang-up: they do not mean it came back.
bool LineServer::readLine(Clock::time_point now, bool hostThere) {
    uint8_t buf[4096];
    // When paced, read little at a time so the host feels the line's speed.
    const size_t room = pacing() ? 64 : sizeof buf;
    const ssize_t n = read(fd_, buf, room);
    if (n > 0) {
        if (!hostPresent_ && hostThere) {
            Log("host opened the line");
            hostPresent_ = true;
            // A device that chatters from the open has begun before the host's
            // first bytes reach it, however quickly they came.
            chatter(now);
        }
        if (hostThere)
            reportHostLine();
        for (ssize_t i = 0; i < n; ++i) {
            Clock::time_point due = now;
            if (pacing()) {
                due = std::max(now, lastInDue_) + byteTime_;
                lastInDue_ = due;
            }
            in_.push_back({buf[i], due});
        }
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        hostGone();  // EIO on a pty master: the host closed its end
        return false;
    }
    return true;
}

std::optional<Clock::time_point> LineServer::nextDue() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    if (!in_.empty() && device_.state() != LoaderDevice::State::FlashPending)
        consider(in_.front().due);
    if (!out_.empty())
        consider(out_.front().due);
    if (flashDue_)
        consider(*flashDue_);
    if (dropDue_)
        consider(*dropDue_);
    if (chatterNext_)
        consider(*chatterNext_);
    if (device_.midRun() && in_.empty() && out_.empty())
        consider(lastActivity_ + milliseconds(o_.hostTimeoutMs));
    return next;
}

int LineServer::serve() {
    for (;;) {
        Clock::time_point now = Clock::now();
        if (flashDue_ && now >= *flashDue_) {
            flashDue_.reset();
            const bool ok = WriteFlash(o_.flash, device_.flashImage());
            take(device_.flashDone(ok), now);
            lastActivity_ = now;
        }
        feedDue(now);
        chatter(now);
        writeDue(now);
        if (device_.midRun() && in_.empty() && out_.empty() &&
            now - lastActivity_ > milliseconds(o_.hostTimeoutMs))
            take(device_.abandonRun(), now);
        if (device_.state() == LoaderDevice::State::HungUp && out_.empty()) {
            // The last byte is out; the line goes a moment later, as a device
            // that resets takes a little while to drop its USB port.
            if (!dropDue_)
                dropDue_ = now + milliseconds(o_.dropDelayMs);
            if (now >= *dropDue_) {
                close(fd_);
                Log("line closed (hang-up)");
                return 0;
            }
        }

        pollfd p{fd_, 0, 0};
        if (in_.size() < 64)
            p.events |= POLLIN;
        if (!out_.empty() && out_.front().due <= now)
            p.events |= POLLOUT;
        int timeoutMs = -1;
        if (const auto next = nextDue())
            timeoutMs = int(std::clamp<long long>(
                std::chrono::ceil<milliseconds>(*next - now).count(), 0, 1000));
        if (poll(&p, 1, timeoutMs) < 0 && errno != EINTR)
            Fail(std::string("poll: ") + std::strerror(errno));
        now = Clock::now();
        const bool hungUp = (p.revents & (POLLHUP | POLLERR)) != 0;
        const bool gone = (p.revents & POLLIN) ? !readLine(now, !hungUp) : hungUp;
        if (gone) {
            // No one holds the other end: look again shortly.
            hostGone();
            poll(nullptr, 0, timeoutMs < 0 ? 20 : std::min(timeoutMs, 20));
        } else if (!hostPresent_ && pty_ && !(p.revents & POLLIN)) {
            hostPresent_ = true;
            Log("host opened the line");
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("simloader");
    const Options o = ParseOptions(app);
    try {
        LoaderDevice probe(o.faults);  // validates the fault set before the line opens
    } catch (const std::exception &e) {
        Fail(e.what());
    }

    int fd = -1;
    if (o.tty.empty()) {
        std::string slave;
        fd = OpenPty(slave);
        std::printf("%s\n", slave.c_str());
        std::fflush(stdout);
        Log("serving " + slave + " (flash " + o.flash + ")");
    } else {
        fd = OpenTty(o.tty);
        Log("serving " + o.tty + " (flash " + o.flash + ")");
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
        Fail(std::string("fcntl: ") + std::strerror(errno));
    LineServer server(fd, o.tty.empty(), o);
    return server.serve();
}

/*
 * Plays the device's side of an upload, taking host bytes and returning reply bytes and log
 * events. feed() hands bytes to step(), which scans for a wake-up, gathers four-byte tokens or
 * fills a block frame; the handlers then answer and pick the next state. A run passes through
 * NONO, DACO, length, blocks, checksum and "END ", then rests in FlashPending until the caller has
 * stored flashImage() and calls flashDone(). Faults are tested as an answer falls due, and one
 * that silences or closes the line sets the state itself, so its handler must not overwrite that
 * state.
 */
#include "LoaderDevice.h"

#include "LzssDecode.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace simloader {

namespace {

constexpr std::string_view kWake = "C0FF";
constexpr std::string_view kGreeting = "BABO";
constexpr std::string_view kStpg = "STPG";
constexpr std::string_view kRedy = "REDY";
constexpr std::string_view kEnd = "END ";
constexpr std::string_view kErr = "ERR ";
constexpr std::string_view kChatter =
    "Boot loader v1.2\r\nRAM check OK\r\nFlash 1 MB, waiting for host\r\n";

// `bytes` of numbered lines of a long boot report (the last one cut short),
// none of them holding the greeting.
std::string BootText(int bytes) {
    std::string text;
    for (int line = 1; int(text.size()) < bytes; ++line) {
        char row[64];
        std::snprintf(row, sizeof row, "boot: self test %05d passed, sector map ok\r\n", line);
        text += row;
    }
    text.resize(size_t(bytes));
    return text;
}

// A token as it would read in a log: unprintable bytes as \xNN.
std::string Printable(std::string_view s) {
    std::string out;
    // Unsigned, so that a byte such as 0xFF prints as \xFF; a negative char would be widened to
    // eight hex digits.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string Quoted(std::string_view s) { return "\"" + Printable(s) + "\""; }

// Tokens have no separator and are told apart by counting four bytes, so a reply of another size
// would shift everything after it.
void RequireToken(const std::string &t, const char *what) {
    if (t.size() != 4)
        throw std::invalid_argument(std::string(what) + " must be 4 bytes: " + Quoted(t));
}

}  // namespace

std::optional<StepAt> ParseStep(std::string_view text) {
    static const struct {
        std::string_view name;
        Step step;
    } names[] = {{"greeting", Step::Greeting}, {"nono", Step::Nono}, {"daco", Step::Daco},
                 {"length", Step::Length},     {"checksum", Step::Checksum}, {"end", Step::End}};
    for (const auto &n : names)
        if (text == n.name)
            return StepAt{n.step, 0};
    constexpr std::string_view block = "block:";
    // One to four digits are allowed, which matches a four-digit block header and keeps the index
    // at 9999 or less, so the sum below cannot overflow. "block:12" gives 1 * 10 + 2 = 12;
    // "block:" alone is malformed.
    if (text.substr(0, block.size()) != block || text.size() == block.size() ||
        text.size() > block.size() + 4)
        return std::nullopt;
    int index = 0;
    for (char c : text.substr(block.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        index = index * 10 + (c - '0');
    }
    return StepAt{Step::Block, index};
}

// Gives back the spelling ParseStep() reads, except "none", which ParseStep() refuses.
std::string StepName(const StepAt &at) {
    switch (at.step) {
    case Step::None: return "none";
    case Step::Greeting: return "greeting";
    case Step::Nono: return "nono";
    case Step::Daco: return "daco";
    case Step::Length: return "length";
    case Step::Block: return "block:" + std::to_string(at.block);
    case Step::Checksum: return "checksum";
    case Step::End: return "end";
    }
    return "?";
}

// Shifts an unsigned copy so that negative values work too: 3500 is 0x0DAC and goes out as AC 0D
// 00 00, and -1 as four FF bytes.
std::string EncodeLong(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return s;
}

int32_t DecodeLong(const uint8_t *p) {
    // The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would not fit a
    // signed int.
    const uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(u);
}

// Leading zeros are kept so the reply is always four bytes: a full block of 0xFF sums to 3500 *
// 255 = 892500 and is answered "2500", a block of zeros "0000".
std::string BlockReply(const uint8_t *data, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += data[i];
    char buf[8];
    std::snprintf(buf, sizeof buf, "%.4u", static_cast<unsigned>(sum % 10000));
    return buf;
}

bool LoaderOutput::has(LoaderEvent::Kind k) const {
    for (const auto &e : events)
        if (e.kind == k)
            return true;
    return false;
}

// Keeps order: the bytes and events of `more` follow those already here, and its event texts are
// moved out.
void LoaderOutput::append(LoaderOutput &&more) {
    bytes.insert(bytes.end(), more.bytes.begin(), more.bytes.end());
    for (auto &e : more.events)
        events.push_back(std::move(e));
}

// The checks read the member, because the parameter has already been moved from.
LoaderDevice::LoaderDevice(LoaderFaults faults) : faults_(std::move(faults)) {
    RequireToken(faults_.nonoReply, "the reply to NONO");
    RequireToken(faults_.dacoReply, "the reply to DACO");
    RequireToken(faults_.endReply, "the reply to END");
}

LoaderOutput LoaderDevice::feed(std::string_view bytes) {
    return feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

LoaderOutput LoaderDevice::feed(const uint8_t *data, size_t n) {
    LoaderOutput out;
    for (size_t i = 0; i < n; ++i) {
        // Tested before each byte, because the byte just stepped may have completed "END ". What
        // follows it is kept in order for flashDone() to replay.
        if (state_ == State::FlashPending) {
            // The loader is busy writing flash; the rest waits in its buffer.
            held_.insert(held_.end(), data + i, data + n);
            break;
        }
        step(data[i], out);
    }
    return out;
}

// Does nothing unless a flash write is pending, so a stray call cannot disturb a run.
LoaderOutput LoaderDevice::flashDone(bool ok) {
    LoaderOutput out;
    if (state_ != State::FlashPending)
        return out;
    std::string reply(kEnd);
    // A failed write is answered "ERR " even when the faults name another end reply.
    if (!ok)
        reply = kErr;
    else if (faultsOn() && faults_.endReply != kEnd) {
        reply = faults_.endReply;
        event(out, LoaderEvent::Kind::Fault, "fault: " + Quoted(reply) + " after the flash write");
    }
    send(out, reply);
    event(out, LoaderEvent::Kind::FlashDone,
          std::string(ok ? "flash written" : "flash write failed") + ", answered " + Quoted(reply));
    if (faultsOn() && faults_.bannerAfterEnd > 0) {
        send(out, BootText(faults_.bannerAfterEnd));
        event(out, LoaderEvent::Kind::Fault,
              "fault: rebooted, " + std::to_string(faults_.bannerAfterEnd) + " bytes of boot text");
    }
    // Set before the drop test, which may replace it with HungUp; the held input is then not
    // replayed.
    state_ = State::Idle;
    if (dropAfter(Step::End, 0, out))
        return out;
    // Swapped out first because the replay may reach FlashPending again, and feed() would then add
    // to held_ while reading from it.
    std::vector<uint8_t> held;
    held.swap(held_);
    out.append(feed(held.data(), held.size()));
    return out;
}

LoaderOutput LoaderDevice::abandonRun() {
    LoaderOutput out;
    if (!midRun())
        return out;
    if (state_ == State::AwaitData) {
        // A host cancelled mid-frame sends its wake-ups into the frame, then
        // waits for the greeting: they are the last bytes before the silence.
        std::string tail = header_;
        // The header counts as well, since a wake-up can straddle it: header "00C0" followed by
        // data "FF" makes the tail "00C0FF", which ends in a wake-up.
        tail.append(block_.end() - std::min<size_t>(block_.size(), 4), block_.end());
        if (tail.size() >= 4 && tail.compare(tail.size() - 4, 4, kWake) == 0) {
            wake(out, true);
            wakeExtras_ = 0;  // they were all taken as data
            return out;
        }
    }
    state_ = State::Idle;
    tok_.clear();
    wakeExtras_ = 0;
    event(out, LoaderEvent::Kind::Abandoned, "host fell silent mid-run: waiting for a wake-up");
    return out;
}

// FlashPending is left out because there the host is rightly waiting for the device, so its
// silence must not abandon the run.
bool LoaderDevice::midRun() const {
    switch (state_) {
    case State::AwaitNono:
    case State::AwaitDaco:
    case State::AwaitLength:
    case State::AwaitHeader:
    case State::AwaitData:
    case State::AwaitEnd:
        return true;
    default:
        return false;
    }
}

void LoaderDevice::step(uint8_t b, LoaderOutput &out) {
    switch (state_) {
    case State::Idle:
    case State::Silent:
        // Scan byte by byte: whatever precedes a wake-up is line noise.
        tok_.push_back(static_cast<char>(b));
        // A sliding window of the last four bytes, so "xxC0FF" still wakes the device.
        if (tok_.size() > 4)
            tok_.erase(0, 1);
        if (tok_ == kWake) {
            tok_.clear();
            // Repeats of the wake-up that began a silent run arrive here; counting them off keeps
            // one host attempt from being taken for several runs.
            if (wakeExtras_ > 0)
                --wakeExtras_;
            else
                wake(out, false);
        }
        break;
    case State::AwaitData:
        block_.push_back(b);
        if (block_.size() == kBlockSize)
            onBlock(out);
        break;
    case State::FlashPending:
    case State::HungUp:
        break;
    default:
        tok_.push_back(static_cast<char>(b));
        if (tok_.size() == 4)
            onToken(out);
        break;
    }
}

// Handles four gathered bytes according to the state. Tokens are cut by count from the wake-up on,
// so a later "C0FF" is recognised here only when it lines up with a token.
void LoaderDevice::onToken(LoaderOutput &out) {
    const std::string t = tok_;
    tok_.clear();
    // Tested before the state, so a host can restart at any token. No usable length is lost: read
    // as a long, "C0FF" is 1179004995, far above kMaxStream.
    if (t == kWake) {
        if (state_ == State::AwaitNono && wakeExtras_ > 0)
            --wakeExtras_;  // the host sends its wake-up three times
        else
            wake(out, true);
        return;
    }
    switch (state_) {
    case State::AwaitNono:
        answer(t, "NONO", Step::Nono, kStpg, faults_.nonoReply, State::AwaitDaco, out);
        break;
    case State::AwaitDaco:
        answer(t, "DACO", Step::Daco, kRedy, faults_.dacoReply, State::AwaitLength, out);
        break;
    case State::AwaitLength:
        onLength(DecodeLong(reinterpret_cast<const uint8_t *>(t.data())), out);
        break;
    case State::AwaitHeader:
        onHeader(t);
        break;
    case State::AwaitEnd:
        if (t == kEnd) {
            onEnd(out);
        } else if (t == kErr) {
            event(out, LoaderEvent::Kind::HostRejected,
                  "host answered \"ERR \" to the checksum: waiting for a wake-up");
            state_ = State::Idle;
        } else {
            unexpected(t, "\"END \" or \"ERR \"", out);
        }
        break;
    default:
        break;
    }
}

void LoaderDevice::unexpected(const std::string &t, const std::string &waitingFor, LoaderOutput &out) {
    event(out, LoaderEvent::Kind::UnexpectedToken,
          "unexpected " + Quoted(t) + " while waiting for " + waitingFor + ": ignored");
}

void LoaderDevice::answer(const std::string &t, std::string_view expected, Step s, std::string_view normal,
                          const std::string &faulty, State next, LoaderOutput &out) {
    if (t != expected) {
        unexpected(t, std::string(expected), out);
        return;
    }
    // The host has moved past its wake-ups. If a fault now silences the device, the next "C0FF"
    // must start a new run and not be counted as a repeat.
    wakeExtras_ = 0;
    if (silenceOrHangUp(s, 0, out))
        return;
    std::string reply(normal);
    if (faultsOn() && faulty != normal) {
        reply = faulty;
        event(out, LoaderEvent::Kind::Fault, "fault: " + Quoted(reply) + " instead of " + Quoted(normal));
    }
    send(out, reply);
    event(out, LoaderEvent::Kind::Reply, Printable(t) + " -> " + Quoted(reply));
    state_ = next;
}

// Sizes the buffers for the run and echoes the length. A length of zero or less has no blocks and
// goes straight to the checksum.
void LoaderDevice::onLength(int32_t v, LoaderOutput &out) {
    event(out, LoaderEvent::Kind::Length, "length " + std::to_string(v), v);
    if (v > 0 && static_cast<size_t>(v) > kMaxStream) {
        event(out, LoaderEvent::Kind::LengthRejected,
              "length over " + std::to_string(kMaxStream) + ": waiting for a wake-up", v);
        state_ = State::Idle;
        return;
    }
    if (silenceOrHangUp(Step::Length, 0, out))
        return;
    compSize_ = v;
    // Rounded up to whole frames, as the last block is sent full size too: 3501 gives (3501 +
    // 3499) / 3500 = 2 blocks and a 7000-byte buffer. The longest stream takes 1199 blocks, so
    // four header digits are enough.
    blockCount_ = v > 0 ? (static_cast<size_t>(v) + kBlockSize - 1) / kBlockSize : 0;
    stream_.assign(blockCount_ * kBlockSize, 0);
    blockSeen_.assign(blockCount_, false);
    int32_t echo = v;
    if (faultsOn() && (faults_.lengthEcho || faults_.lengthEchoDelta != 0)) {
        // Added in 64 bits and then cut to 32, so 2147483647 plus 1 wraps to -2147483648 without
        // signed overflow.
        const int64_t wide = int64_t(faults_.lengthEcho.value_or(v)) + faults_.lengthEchoDelta;
        echo = static_cast<int32_t>(static_cast<uint32_t>(wide));
        event(out, LoaderEvent::Kind::Fault, "fault: length echoed as " + std::to_string(echo));
    }
    send(out, EncodeLong(echo));
    if (blockCount_ == 0)
        sendChecksum(out);
    else
        state_ = State::AwaitHeader;
}

// A block's four-digit header: the frame that follows is taken whatever it
// says, and refused when the header named no block of this image.
void LoaderDevice::onHeader(const std::string &t) {
    int index = 0;
    for (char c : t) {
        if (c < '0' || c > '9') {
            index = -1;
            break;
        }
        index = index * 10 + (c - '0');
    }
    // With 2 blocks, "0001" gives 1, while "0002" and "00x1" give -1. The frame is still gathered
    // in full, which keeps its data from being read as tokens.
    blockIndex_ = index >= 0 && static_cast<size_t>(index) < blockCount_ ? index : -1;
    header_ = t;
    block_.clear();
    state_ = State::AwaitData;
}

void LoaderDevice::onBlock(LoaderOutput &out) {
    const std::string header = header_;
    // Set first, so that the fault checks and sendChecksum() below can replace it.
    state_ = State::AwaitHeader;
    if (blockIndex_ < 0) {
        send(out, kErr);
        event(out, LoaderEvent::Kind::BadBlockHeader,
              "block header " + Quoted(header) + " names no block: answered \"ERR \"");
        return;
    }
    const int index = blockIndex_;
    if (silenceOrHangUp(Step::Block, index, out))
        return;
    // A resent block overwrites the earlier copy, even if that one was answered with a fault.
    std::copy(block_.begin(), block_.end(), stream_.begin() + index * kBlockSize);
    const bool resent = blockSeen_[index];
    blockSeen_[index] = true;

    const std::string sum = BlockReply(block_.data(), block_.size());
    std::string reply = sum;
    // "ERR " goes first, and the wrong-sum count is untouched meanwhile: with both set once for
    // the same block, the replies are "ERR ", sum + 1, then the true sum.
    if (faultsOn() && faults_.errReply.block == index && errLeft_ > 0) {
        --errLeft_;
        reply = kErr;
    } else if (faultsOn() && faults_.wrongSum.block == index && wrongSumLeft_ > 0) {
        --wrongSumLeft_;
        char buf[8];
        // Wraps like the sum itself, so 9999 becomes "0000" and stays four digits.
        std::snprintf(buf, sizeof buf, "%.4d", (std::stoi(sum) + 1) % 10000);
        reply = buf;
    }
    send(out, reply);
    const bool good = reply == sum;
    event(out, LoaderEvent::Kind::Block,
          "block " + header + (resent ? " (resent)" : "") + ": sum " + sum + ", answered " +
              Quoted(reply) + (good ? "" : " (fault)"),
          std::stoi(sum), index);
    if (faultsOn() && faults_.strayByteAfterBlock == index && !strayDone_) {
        strayDone_ = true;
        // The length is given because a view made from the literal alone would stop at the zero
        // and be empty.
        send(out, std::string_view("\0", 1));
        event(out, LoaderEvent::Kind::Fault, "fault: stray byte 0x00 after block " + header);
    }
    if (dropAfter(Step::Block, index, out))
        return;
    // The checksum follows the last block's true sum directly, with no request from the host.
    // After a spoiled reply the device waits for the block to be resent.
    if (good && static_cast<size_t>(index) + 1 == blockCount_)
        sendChecksum(out);
}

void LoaderDevice::sendChecksum(LoaderOutput &out) {
    if (silenceOrHangUp(Step::Checksum, 0, out))
        return;
    uint32_t sum = 0;
    // Covers the announced length and not the padding of the last frame, unlike the block sums. At
    // most 4194304 * 255 = 1069547520, so it fits a signed long.
    for (int32_t i = 0; i < compSize_; ++i)
        sum += stream_[i];
    if (faultsOn() && faults_.wrongChecksum) {
        event(out, LoaderEvent::Kind::Fault,
              "fault: checksum " + std::to_string(sum) + " sent as " + std::to_string(sum + 1));
        ++sum;
    }
    send(out, EncodeLong(static_cast<int32_t>(sum)));
    event(out, LoaderEvent::Kind::Checksum, "checksum sent: " + std::to_string(sum), sum);
    state_ = State::AwaitEnd;
    dropAfter(Step::Checksum, 0, out);
}

void LoaderDevice::onEnd(LoaderOutput &out) {
    if (silenceOrHangUp(Step::End, 0, out))
        return;
    const size_t n = compSize_ > 0 ? static_cast<size_t>(compSize_) : 0;
    // The limit is one byte above the image size, so that a stream that decodes too long can be
    // told from one that fits exactly.
    image_ = LzssDecode(stream_.data(), n, kImageSize + 1);
    if (image_.size() != kImageSize) {
        const std::string why = image_.size() > kImageSize
                                    ? "more than " + std::to_string(kImageSize)
                                    : std::to_string(image_.size());
        // Emptied so that flashImage() does not offer a wrong-sized image.
        image_.clear();
        send(out, kErr);
        event(out, LoaderEvent::Kind::DecodeFailed,
              "END: the stream decodes to " + why + " bytes, not " + std::to_string(kImageSize) +
                  ": answered \"ERR \"");
        state_ = State::Idle;
        return;
    }
    state_ = State::FlashPending;
    event(out, LoaderEvent::Kind::FlashRequested,
          "END: decoded " + std::to_string(kImageSize) + " bytes, writing flash");
}

// Starts a run from any state, dropping what the last one received. The header and frame buffers
// may keep old bytes, as onHeader() sets them before they are read.
void LoaderDevice::wake(LoaderOutput &out, bool restart) {
    // Counted before any fault test, because faultsOn() compares this number.
    ++run_;
    wakeExtras_ = 2;
    tok_.clear();
    compSize_ = 0;
    blockCount_ = 0;
    stream_.clear();
    blockSeen_.clear();
    image_.clear();
    // Refilled for each run, so a fault limited to one reply strikes again after a restart.
    errLeft_ = faults_.errReply.times;
    wrongSumLeft_ = faults_.wrongSum.times;
    strayDone_ = false;
    if (restart)
        event(out, LoaderEvent::Kind::Restart,
              "C0FF mid-run: the host started again (run " + std::to_string(run_) + ")", run_);
    else
        event(out, LoaderEvent::Kind::WakeUp, "wake-up (run " + std::to_string(run_) + ")", run_);
    if (silenceOrHangUp(Step::Greeting, 0, out))
        return;
    std::string sent;
    if (faultsOn() && faults_.bootChatter) {
        sent += kChatter;
        event(out, LoaderEvent::Kind::Fault, "fault: boot chatter before the greeting");
    }
    if (faultsOn() && faults_.bootTextBytes > 0) {
        sent += BootText(faults_.bootTextBytes);
        event(out, LoaderEvent::Kind::Fault,
              "fault: " + std::to_string(faults_.bootTextBytes) + " bytes of boot text before the greeting");
    }
    if (faultsOn() && faults_.lowerCaseGreeting) {
        sent += "babo";
        send(out, sent);
        event(out, LoaderEvent::Kind::Fault, "fault: greeting \"babo\", then silence");
        // Two wake-up repeats are still owed here, and step() counts them off before a further
        // "C0FF" starts a new run.
        state_ = State::Silent;
        return;
    }
    if (faultsOn() && faults_.partialGreeting) {
        sent += "BA";
        event(out, LoaderEvent::Kind::Fault, "fault: partial greeting \"BABABO\"");
    }
    sent += kGreeting;
    send(out, sent);
    event(out, LoaderEvent::Kind::Greeting, "greeting sent: " + Quoted(sent));
    state_ = State::AwaitNono;
}

// With faultyRuns at 2, runs 1 and 2 misbehave and run 3 onwards does not; 0 leaves the faults on
// throughout.
bool LoaderDevice::faultsOn() const { return faults_.faultyRuns <= 0 || run_ <= faults_.faultyRuns; }

// The block number matters for Step::Block alone. A default StepAt holds None, which no caller
// asks about, so it does not strike.
bool LoaderDevice::strikes(const StepAt &at, Step s, int block) const {
    return at.step == s && (s != Step::Block || at.block == block);
}

// Called once the answer is queued and the next state set, so the host still gets the answer
// before HungUp takes over. Nothing leads out of HungUp.
bool LoaderDevice::dropAfter(Step s, int block, LoaderOutput &out) {
    if (!faultsOn() || !strikes(faults_.dropAfter, s, block))
        return false;
    state_ = State::HungUp;
    event(out, LoaderEvent::Kind::HangUp, "fault: line dropped right after answering " + StepName(StepAt{s, block}));
    return true;
}

// Called before an answer is sent; on true the caller must return without replying or changing the
// state. A hang-up wins if both faults name the same step.
bool LoaderDevice::silenceOrHangUp(Step s, int block, LoaderOutput &out) {
    if (!faultsOn())
        return false;
    const std::string where = StepName(StepAt{s, block});
    if (strikes(faults_.hangUpAt, s, block)) {
        state_ = State::HungUp;
        event(out, LoaderEvent::Kind::HangUp, "fault: hang-up at " + where);
        return true;
    }
    if (strikes(faults_.silentAt, s, block)) {
        state_ = State::Silent;
        event(out, LoaderEvent::Kind::Fault, "fault: silent from " + where + " on");
        return true;
    }
    return false;
}

void LoaderDevice::send(LoaderOutput &out, std::string_view bytes) {
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
}

void LoaderDevice::event(LoaderOutput &out, LoaderEvent::Kind k, std::string text, int64_t value,
                         int index) {
    // The struct's order is kind, index, value, text, which differs from the parameters' order.
    out.events.push_back(LoaderEvent{k, index, value, std::move(text)});
}

}  // namespace simloader

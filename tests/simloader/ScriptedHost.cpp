/*
 * Plays the host through one upload in fixed order and returns at the first reply, or lack of one,
 * that settles the result. DeviceLine works without threads or waiting: send hands the bytes to
 * the device, absorb stores the answer, and read takes from what is stored, so too few bytes mean
 * that the device has stopped. The framing and sum helpers also serve tests that work out expected
 * replies. The remaining functions build repeatable images and streams.
 */
#include "ScriptedHost.h"

#include "LZSSDLL.h"

#include <cstdio>

namespace simtest {

using simloader::kBlockSize;

const char *EndingName(Ending e) {
    switch (e) {
    case Ending::Success: return "Success";
    case Ending::InvalidProtocol: return "InvalidProtocol";
    case Ending::ChecksumMismatch: return "ChecksumMismatch";
    case Ending::FlashFailure: return "FlashFailure";
    case Ending::NoGreeting: return "NoGreeting";
    case Ending::Waiting: return "Waiting";
    case Ending::HungUp: return "HungUp";
    case Ending::Looping: return "Looping";
    }
    return "?";
}

// Stores the bytes and events, then completes a requested flash write at once. The answer to
// flashDone goes through here again, so its bytes land after those already stored.
void DeviceLine::absorb(simloader::LoaderOutput &&out) {
    received.append(out.bytes.begin(), out.bytes.end());
    const bool flash = out.has(simloader::LoaderEvent::Kind::FlashRequested);
    hungUp_ = hungUp_ || out.has(simloader::LoaderEvent::Kind::HangUp);
    for (auto &e : out.events)
        events.push_back(std::move(e));
    if (flash) {
        if (flashOk_)
            flashed = device_.flashImage();
        absorb(device_.flashDone(flashOk_));
    }
}

void DeviceLine::send(std::string_view bytes) { absorb(device_.feed(bytes)); }

// A shortfall consumes nothing, and bytes that were read stay in `received` for later comparison.
std::optional<std::string> DeviceLine::read(size_t n) {
    if (received.size() - pos_ < n)
        return std::nullopt;
    std::string s = received.substr(pos_, n);
    pos_ += n;
    return s;
}

std::string SumReply(const uint8_t *data, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += data[i];
    char buf[8];
    // For example, 3500 bytes of 97 add up to 339500, which gives "9500".
    std::snprintf(buf, sizeof buf, "%04u", sum % 10000);
    return buf;
}

size_t BlockCount(const std::vector<uint8_t> &stream) {
    // Rounds up: 3500 bytes are one block, 3501 are two, and an empty stream has none.
    return (stream.size() + kBlockSize - 1) / kBlockSize;
}

std::string BlockHeader(size_t i) {
    char header[8];
    std::snprintf(header, sizeof header, "%04zu", i);
    return header;
}

std::string BlockData(const std::vector<uint8_t> &stream, size_t i) {
    std::string data(kBlockSize, '\xEE');
    const size_t from = i * kBlockSize;
    // Needs i below BlockCount(stream); a larger index would start past the stream's end.
    std::copy(stream.begin() + from, stream.begin() + std::min(stream.size(), from + kBlockSize),
              data.begin());
    return data;
}

std::string Long(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    // Lowest byte first, so 1000 (0x3E8) becomes E8 03 00 00.
    return {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
}

Ending RunHost(HostLine &line, const std::vector<uint8_t> &stream, HostOptions options) {
    const auto silent = [&] { return line.hungUp() ? Ending::HungUp : Ending::Waiting; };
    for (int i = 0; i < 3; ++i)
        line.send("C0FF");

    std::string window;
    while (window != "BABO") {
        const auto b = line.read(1);
        if (!b)
            return line.hungUp() ? Ending::HungUp : Ending::NoGreeting;
        // Keeps the last four bytes read. "BABABO" passes through "BABA" and "ABAB" before it
        // matches.
        window = (window + *b).substr(window.size() == 4 ? 1 : 0);
    }

    line.send("NONO");
    auto r = line.read(4);
    if (!r)
        return silent();
    if (*r != "STPG" && *r != "STDA")
        return Ending::InvalidProtocol;
    line.send("DACO");
    if (!(r = line.read(4)))
        return silent();
    if (*r != "REDY")
        return Ending::InvalidProtocol;

    const auto compSize = static_cast<int32_t>(stream.size());
    line.send(Long(compSize));
    if (!(r = line.read(4)))  // the echo: logged by the host, never compared
        return silent();

    for (size_t i = 0; i < BlockCount(stream); ++i) {
        const std::string data = BlockData(stream, i);
        const std::string want = SumReply(reinterpret_cast<const uint8_t *>(data.data()), kBlockSize);
        for (int sends = 0;; ++sends) {
            if (sends == options.maxSends)
                return Ending::Looping;
            std::string frame = BlockHeader(i) + data;
            if (int(i) == options.noisyBlock && sends == 0)
                frame[4 + 17] ^= 0x40;
            line.send(frame);
            if (!(r = line.read(4)))
                return silent();
            if (*r == want)
                break;
        }
    }

    // The device sends the checksum unasked after the last block.
    if (!(r = line.read(4)))
        return silent();
    uint32_t sum = 0;
    for (uint8_t b : stream)
        sum += b;
    if (*r != Long(static_cast<int32_t>(sum))) {
        line.send("ERR ");
        return Ending::ChecksumMismatch;
    }
    line.send("END ");
    if (!(r = line.read(4)))
        return silent();
    return *r == "END " ? Ending::Success : Ending::FlashFailure;
}

std::vector<uint8_t> MakeFirmware() {
    // Code-like noise, zero-filled tables, text and erased (0xFF) flash, in
    // the proportions a real image has.
    std::vector<uint8_t> img(simloader::kImageSize, 0xFF);
    // A fixed seed gives the same image on every run, and the mask below keeps the noise to 64
    // values.
    uint32_t x = 12345;
    for (size_t i = 0; i < 400000; ++i) {
        x = x * 1103515245u + 12345u;
        img[i] = static_cast<uint8_t>(x >> 24) & 0x3F;
    }
    std::fill(img.begin() + 400000, img.begin() + 500000, 0);
    const std::string text = "Simple upload firmware, build 42. ";
    for (size_t i = 500000; i < 700000; ++i)
        img[i] = text[i % text.size()];
    return img;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t> &image) {
    // Sized for the worst case, then cut to the length actually written.
    std::vector<uint8_t> out(LZSS_MAX_COMPRESSED(image.size()));
    int32_t n = 0;
    LzssCompress(image.data(), static_cast<int32_t>(image.size()), out.data(), &n);
    out.resize(n);
    return out;
}

std::vector<uint8_t> LiteralStream(size_t n) {
    std::vector<uint8_t> s;
    for (size_t i = 0; i < n; ++i) {
        // Ten literals take 12 bytes: a flag byte, eight literals, another flag byte and the last
        // two.
        if (i % 8 == 0)
            s.push_back(0xFF);  // eight literals follow
        s.push_back(static_cast<uint8_t>(i * 7));
    }
    return s;
}

}  // namespace simtest

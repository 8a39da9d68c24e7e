// The uploader's side of the protocol, written out plainly for the tests: it
// runs one upload against a line (a LoaderDevice in memory, or the simloader
// program on a pty) and reports how the host's run ended.
#pragma once

#include "LoaderDevice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simtest {

// What the host would tell the user.
enum class Ending {
    Success,           // "success download"
    InvalidProtocol,   // wrong reply to NONO or DACO
    ChecksumMismatch,  // host sent "ERR "
    FlashFailure,      // "upload failure (flash write error"
    NoGreeting,        // never found "BABO"
    Waiting,           // the device stopped answering: the host would wait forever
    HungUp,            // the line closed
    Looping,           // still resending blocks after many tries
};
const char *EndingName(Ending e);

class HostLine {
public:
    virtual ~HostLine() = default;
    virtual void send(std::string_view bytes) = 0;
    // Exactly n bytes, or nullopt when the device has nothing more to say.
    virtual std::optional<std::string> read(size_t n) = 0;
    virtual bool hungUp() const = 0;
};

// A LoaderDevice in memory. Flash writes complete at once (ok or failed as
// told); the device's image is kept.
class DeviceLine : public HostLine {
public:
    explicit DeviceLine(simloader::LoaderDevice &device, bool flashOk = true)
        : device_(device), flashOk_(flashOk) {}
    void send(std::string_view bytes) override;
    std::optional<std::string> read(size_t n) override;
    bool hungUp() const override { return hungUp_; }

    std::string received;  // every byte the device sent
    std::vector<simloader::LoaderEvent> events;
    std::vector<uint8_t> flashed;  // the image the device wrote, if any
    void absorb(simloader::LoaderOutput &&out);

private:
    simloader::LoaderDevice &device_;
    bool flashOk_;
    bool hungUp_ = false;
    size_t pos_ = 0;
};

struct HostOptions {
    int noisyBlock = -1;  // this block's first copy has one byte flipped on the way
    int maxSends = 20;    // per block, before giving up as Looping
};

Ending RunHost(HostLine &line, const std::vector<uint8_t> &stream, HostOptions options = {});

// Test data: a firmware-like image of exactly kImageSize bytes, and streams.
std::vector<uint8_t> MakeFirmware();
std::vector<uint8_t> Compress(const std::vector<uint8_t> &image);
// A valid stream of literals only, decoding to `n` bytes of a pattern.
std::vector<uint8_t> LiteralStream(size_t n);
// Block i of a stream as the host frames it: "%04d" header, then 3500 bytes,
// the tail past the stream's end filled with garbage.
std::string BlockHeader(size_t i);
std::string BlockData(const std::vector<uint8_t> &stream, size_t i);
size_t BlockCount(const std::vector<uint8_t> &stream);
// The reply a block of data deserves: its byte sum mod 10000, four digits.
std::string SumReply(const uint8_t *data, size_t n);
std::string Long(int32_t v);

}  // namespace simtest

// Round trip for any input: both encoders' streams decode to the input, stay
// within n + ceil(n/8) bytes and hold only matches the reference encoder could
// emit; the optimal one is never the larger, and on small inputs it spends as
// few bits as an exhaustive parse. The decoder also gets the raw input as a
// (hostile) stream.
#include "LZSSDLL.h"
#include "LzssDecode.h"
#include "LzssGreedy.h"
#include "LzssTestSupport.h"

#include <cstdio>
#include <cstdlib>

using namespace lzsstest;

namespace {

// Small enough for the exhaustive parse to keep the fuzzer fast.
constexpr size_t kExhaustiveLimit = 256;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "lzss_fuzz: %s\n", what);
        std::abort();
    }
}

using Compressor = int32_t (*)(const uint8_t *, int32_t, uint8_t *, int32_t *);

// Compresses into a buffer of exactly the documented size, so AddressSanitizer
// catches any byte written past it.
Bytes roundTrip(Compressor compress, const Bytes &data) {
    Bytes out(LZSS_MAX_COMPRESSED(data.size()));
    int32_t stored = -1;
    const int32_t returned = compress(data.data(), int32_t(data.size()), out.data(), &stored);
    check(returned == stored, "returned and stored lengths differ");
    check(stored >= 0 && size_t(stored) <= out.size(), "stream larger than the bound");
    check((stored == 0) == data.empty(), "empty stream for a non-empty input or the reverse");
    out.resize(size_t(stored));
    check(LzssDecode(out.data(), out.size()) == data, "stream does not decode to the input");
    check(readStream(out, data.size()).problem.empty(), "a match the reference could not emit");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const Bytes data(bytes, bytes + size);
    const Bytes optimal = roundTrip(LzssCompress, data);
    const Bytes greedy = roundTrip(lzss::CompressGreedy, data);
    check(optimal.size() <= greedy.size(), "optimal stream larger than the greedy one");
    if (size <= kExhaustiveLimit)
        check(streamBits(optimal, size) == exhaustiveParseBits(data), "parse not optimal");
    LzssDecode(bytes, size, size_t(1) << 20);
    return 0;
}

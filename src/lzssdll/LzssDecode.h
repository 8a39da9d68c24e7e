// The decoder for LzssCompress's stream, as a device's loader decodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes a whole stream. Stops at `limit` output bytes, so a hostile stream
// cannot make it allocate without bound.
std::vector<uint8_t> LzssDecode(const uint8_t *src, size_t n, size_t limit = SIZE_MAX);

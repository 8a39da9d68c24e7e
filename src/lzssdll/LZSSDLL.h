/* The compressor library: classic LZSS (4096-byte ring, 3..18-byte matches,
   flag byte per eight items, least significant bit first). */
#ifndef LZSSDLL_H
#define LZSSDLL_H

#include <stdint.h>

/* The library exports LzssCompress alone: on Windows LZSSDLL.DLL names it in
   its export table, and a program that links the DLL imports it from there. */
#if defined(_WIN32) && defined(LZSSDLL_BUILD)
#define LZSSDLL_API __declspec(dllexport)
#elif defined(_WIN32)
#define LZSSDLL_API __declspec(dllimport)
#elif defined(LZSSDLL_BUILD)
#define LZSSDLL_API __attribute__((visibility("default")))
#else
#define LZSSDLL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The most bytes LzssCompress can write for `n` input bytes: n + ceil(n/8). */
#define LZSS_MAX_COMPRESSED(n) ((n) + ((n) + 7) / 8)

/* Compresses sourceLength bytes at source into destination, which must hold
   LZSS_MAX_COMPRESSED(sourceLength) bytes, and always stores the compressed
   length in *destinationLength (0 for an empty or negative source length, a
   null buffer, or a source over 1,908,874,352 bytes, whose worst case would
   not fit in int32_t). Returns that length too. */
LZSSDLL_API int32_t LzssCompress(const uint8_t *source, int32_t sourceLength,
                                 uint8_t *destination, int32_t *destinationLength);

#ifdef __cplusplus
}
#endif

#endif

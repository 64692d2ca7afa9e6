// The C ABI of the native math library libnumassist.so. The host loads the
// library by path at run time (dlopen) and resolves these names; nothing links
// against it. Every number is a 32-bit int, every buffer the address of its
// first byte, every result a 32-bit int.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define NUMASSIST_API __attribute__((visibility("default")))
#else
#define NUMASSIST_API
#endif

// CRCs of the first `length` bytes of `data` (length <= 0: no bytes).
// CRC-8, polynomial 0x31 MSB first, initial 0, no final XOR: 0 to 255.
NUMASSIST_API int CalCRC8_MAXIM(const uint8_t* data, int length);
// CRC-16/XMODEM: polynomial 0x1021 MSB first, initial 0, no final XOR.
NUMASSIST_API int CalCRC16_CCITT(const uint8_t* data, int length);
// CRC-16/MCRF4XX: reflected polynomial 0x8408, initial 0xFFFF, no final XOR.
NUMASSIST_API int CalCRC16_ITU(const uint8_t* data, int length);

// The block scrambler's generators; pure functions of their arguments.
// Gen_Code8: the code byte (0 to 255) of a 32-bit state.
NUMASSIST_API int Gen_Code8(int state);
// Gen_Code32: the state that follows `state` after the plain byte `plain_byte`.
NUMASSIST_API int Gen_Code32(int state, int plain_byte);

// Segment codecs. On entry *dst_len is the capacity of dst. Returns 0 on
// success with *dst_len set to the bytes produced; non-zero when the
// arguments are bad, the input is corrupt or the output would not fit, and
// then *dst_len is unchanged. Never writes more than the capacity.
// lib_entry1_c / lib_entry1_d: LZ4 block compress / decompress.
NUMASSIST_API int lib_entry1_c(uint8_t* dst, uint32_t* dst_len, const uint8_t* src, int src_len);
NUMASSIST_API int lib_entry1_d(uint8_t* dst, uint32_t* dst_len, const uint8_t* src, int src_len);
// lib_entry0_d: inflate of zlib data (RFC 1950 stream).
NUMASSIST_API int lib_entry0_d(uint8_t* dst, uint32_t* dst_len, const uint8_t* src, int src_len);

// Function pointer types for the loader.
typedef int (*numassist_crc_fn)(const uint8_t* data, int length);
typedef int (*numassist_code8_fn)(int state);
typedef int (*numassist_code32_fn)(int state, int plain_byte);
typedef int (*numassist_codec_fn)(uint8_t* dst, uint32_t* dst_len, const uint8_t* src, int src_len);

#ifdef __cplusplus
}  // extern "C"
#endif

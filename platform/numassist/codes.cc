// The block scrambler's generators. Pure, cheap (one multiply each, called
// once per byte) and 32-bit wrapping, so a device can reproduce them exactly:
//   Gen_Code32(s, b) = x ^ (x >> 15), where x = (s ^ b) * 0x9E3779B1 mod 2^32
//   Gen_Code8(s)     = the top byte of s * 0x85EBCA6B mod 2^32
// The multiply carries the plain byte into the high bits and the shift folds
// them back down, so every byte of a block influences all later codes.

#include <cstdint>

#include "numassist/numassist_abi.h"

extern "C" {

int Gen_Code32(int state, int plain_byte) {
  std::uint32_t x = (static_cast<std::uint32_t>(state) ^ static_cast<std::uint32_t>(plain_byte)) * 0x9E3779B1u;
  return static_cast<int>(x ^ (x >> 15));
}

int Gen_Code8(int state) { return static_cast<int>((static_cast<std::uint32_t>(state) * 0x85EBCA6Bu) >> 24); }

}  // extern "C"

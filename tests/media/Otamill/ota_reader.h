// An OTA image reader for the tests, written from the file layout alone: it
// shares no code with the builder (its own little-endian decoding, zlib's
// crc32 called directly), so that a fault in the builder cannot hide itself
// by being repeated here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vrdl::otatest {

struct DirRecord {
  std::array<std::uint8_t, 12> filename{};
  std::string name;  // filename up to its first zero byte (all 12 bytes when none)
  std::uint32_t address = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t attribute = 0;
  std::uint32_t checksum = 0;
};

struct OtaFile {
  DirRecord head;
  std::uint64_t head_size = 0;  // H
  std::vector<DirRecord> members;
  std::vector<Bytes> data;  // member k's bytes, as its record locates them
};

// Reads `image` and checks every rule of the layout: total size a multiple
// of 512 that the head's length states; head name "QRZTEST0" and four zero
// bytes; head offset 0; R records; zeros from 32R to H; the head CRC-32
// (bytes 0..H-1 with the attribute field zeroed); each member at H plus the
// 512-rounded spaces before it, its CRC-32, zeros in its padding and behind
// its name; a final sector of zeros. Throws std::runtime_error describing the
// first rule broken.
OtaFile read_ota(ByteView image);

// Runs `xmllint --noout` on the file; true when it accepts it.
bool xmllint_accepts(const std::string& path);

}  // namespace vrdl::otatest

// A small reader of what the firmware object writes, for the tests: SDFS
// images, version records and CRC-inserted partition data. Written from the
// format tables alone (its own little-endian decoding, zlib's crc32, the
// reference CRC-16 of Checkmill), so that a fault in the writers does not
// cancel out in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vrdl::imgread {

std::uint32_t le32(ByteView data, std::size_t at);

// Sum modulo 2^32 of the whole little-endian words in [begin, end).
std::uint32_t word_sum(ByteView data, std::size_t begin, std::size_t end);

struct Entry {
  std::string raw_name;  // all 12 bytes of the name field
  std::string name;      // the name field up to its first zero byte
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t reserved0 = 0;
  std::uint32_t reserved1 = 0;
  std::uint32_t checksum = 0;
};

Entry entry_at(ByteView image, std::size_t at);

struct Sdfs {
  Entry head;
  std::vector<Entry> members;
  bool terminated = false;  // 32 zero bytes follow the member entries
};

// Reads the head and the head's count of member entries. Throws
// std::runtime_error when the image is too short for them.
Sdfs read_sdfs(ByteView image);

// The member's bytes, `length` of them from its offset.
Bytes member_data(ByteView image, const Entry& e);

struct Version {
  std::uint32_t magic = 0;
  std::uint32_t version_code = 0;
  std::uint32_t sys_version_code = 0;
  Bytes version_name, board_name, reserved;
  std::uint32_t checksum = 0;
};

// The 128-byte record at `at`.
Version read_version(ByteView data, std::size_t at);
// zlib's crc32 of the record's first 124 bytes.
std::uint32_t version_crc(ByteView data, std::size_t at);

// CRC-inserted data split back into its units: each unit of `unit` bytes and
// the CRC stored after it (low byte first). Throws std::runtime_error when
// the length is not a whole number of units.
struct CrcUnit {
  Bytes data;
  std::uint16_t stored_crc = 0;
};
std::vector<CrcUnit> split_crc_units(ByteView data, std::size_t unit);

}  // namespace vrdl::imgread

// What the OTA builder collects for each member file of an OTA image, and the
// rules for member names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vrdl {

struct OtaMember {
  std::string name;  // member name, at most 12 characters as stored
  Bytes data;        // exactly the member's bytes
  std::uint32_t address = 0;
  std::uint32_t attribute = 0;
  // The package's inner file the data came from; empty for the description.
  // Only messages use it.
  std::string source;
};

// The member name a file name gives: its last 12 characters, the whole name
// when it is shorter.
std::string ota_member_name(std::string_view file_name);

// `text` for a message: printable ASCII as is, every other byte as \xNN.
std::string printable_bytes(std::string_view text);

// One warning text per pair of members whose names, as the directory stores
// them (cut to 12 bytes), are equal: the device sees two members of one
// name. Each names the two inner files. Empty when every name is unique.
std::vector<std::string> duplicate_member_warnings(const std::vector<OtaMember>& members);

}  // namespace vrdl

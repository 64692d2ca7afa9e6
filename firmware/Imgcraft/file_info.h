// The member triple of an SDFS image: a file's name, its bytes and its
// length. `data` holds at least `length` bytes: exactly `length` when read
// from the package, zero-padded to a unit when read from the package's
// folder. The collectors make lists of them; the image builders read them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vrdl {

struct file_info_list {
  std::string name;
  Bytes data;
  std::size_t length = 0;
};

using SdFileList = std::vector<file_info_list>;

}  // namespace vrdl

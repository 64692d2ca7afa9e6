// A short-lived private file: a copy of bytes that another reader needs as a
// file (the embedded firmware package, which the firmware-script library
// opens by path). The copy may hold key material, so it is created only as a
// new file of its owner alone and removed when the object goes.
#pragma once

#include <cstddef>
#include <string>

#include "core/bytes.h"

namespace vrdl {

class PrivateFileCopy {
 public:
  // Creates `path` as a new file (never over an existing file and never
  // through a symbolic link), readable and writable by the owner only, and
  // writes `data` to it. Throws Error (kind "IOError") naming the path when
  // it cannot; nothing is left behind then.
  PrivateFileCopy(std::string path, ByteView data);
  // Removes the file; never throws.
  ~PrivateFileCopy();
  PrivateFileCopy(const PrivateFileCopy&) = delete;
  PrivateFileCopy& operator=(const PrivateFileCopy&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `n` characters drawn from "0123456789ABCDEF" with the operating system's
// random source. Throws Error (kind "OSError") when that source fails.
std::string random_hex_name(std::size_t n);

}  // namespace vrdl

// Numassist: the math object. Loads the native math library (libnumassist.so)
// by path and offers the link's CRCs, the per-unit CRC of firmware data, CRC
// insertion and block scrambling on top of it. Used by one thread at a time.
// The library, once loaded, is never unloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "logger/logger.h"

namespace vrdl {

class Numassist {
 public:
  // `log` must outlive this object. Loads nothing.
  explicit Numassist(Logger& log);

  // Loads the library once from the folder `c_dll_path` names (or the folder
  // of the file it names). Returns true when loaded (now or before). Throws
  // Error("DLL OPEN FALID") when the file is missing, after logging
  // "C LIBRARY NOT EXIST!"; a loader failure throws too. A failed load can
  // be tried again.
  bool Load_C_Lib(const std::string& c_dll_path);
  bool loaded() const { return handle_ != nullptr; }

  // CRCs of the first `length` bytes (0: all of data). Throw Error when the
  // library is not loaded or `length` exceeds data.
  int crc8_maxim_c(ByteView data, std::size_t length = 0);
  int crc16_ccitt_c(ByteView data, std::size_t length = 0);
  int crc16_itu_c(ByteView data, std::size_t length = 0);

  // The library's file: "libnumassist.so" until Load_C_Lib forms a full path.
  std::string c_lib_file = "libnumassist.so";

 private:
  Logger& LOG;
  void* handle_ = nullptr;
  // Resolved routines, set together with handle_.
  int (*crc8_)(const std::uint8_t*, int) = nullptr;
  int (*crc16_ccitt_)(const std::uint8_t*, int) = nullptr;
  int (*crc16_itu_)(const std::uint8_t*, int) = nullptr;
};

}  // namespace vrdl

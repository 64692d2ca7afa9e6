// Numassist: loading the native library and the CRCs through it.

#include "Checkmill/numassist.h"

#include <fmt/format.h>

#include <array>
#include <climits>
#include <filesystem>
#include <system_error>

#include "Checkmill/checkmill.h"
#include "core/error.h"
#include "core/native_library.h"

namespace vrdl {

namespace fs = std::filesystem;

namespace {

// The folder that a path names: the path itself when it is a folder,
// otherwise the folder part of its absolute, normalised form.
fs::path library_folder(const std::string& c_dll_path) {
  std::error_code ec;
  fs::path p = c_dll_path.empty() ? fs::current_path(ec) : fs::absolute(c_dll_path, ec);
  p = p.lexically_normal();
  // "a/b/" names b, as a normalised path without the trailing separator would.
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  if (!c_dll_path.empty() && fs::is_directory(c_dll_path, ec)) return p;
  return p.parent_path();
}

constexpr unsigned reflect_byte(unsigned b) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
  return r;
}

}  // namespace

Numassist::Numassist(Logger& log) : LOG(log) {}

bool Numassist::Load_C_Lib(const std::string& c_dll_path) {
  if (handle_ != nullptr) return true;

  c_lib_file = (library_folder(c_dll_path) / fs::path(c_lib_file).filename()).string();
  LOG.debug(c_lib_file);

  std::error_code ec;
  if (!fs::is_regular_file(c_lib_file, ec)) {
    LOG.error("C LIBRARY NOT EXIST!");
    throw Error("DLL OPEN FALID");
  }

  NativeLibrary lib = NativeLibrary::open(c_lib_file);
  // Every routine is resolved now, so a library that lacks one is refused
  // here, not at some later CRC or codec call.
  try {
    lib.resolve("CalCRC8_MAXIM", crc8_);
    lib.resolve("CalCRC16_CCITT", crc16_ccitt_);
    lib.resolve("CalCRC16_ITU", crc16_itu_);
    lib.resolve("Gen_Code8", gen_code8_);
    lib.resolve("Gen_Code32", gen_code32_);
    lib.resolve("lib_entry1_c", codecs_.lib_entry1_c);
    lib.resolve("lib_entry1_d", codecs_.lib_entry1_d);
    lib.resolve("lib_entry0_d", codecs_.lib_entry0_d);
  } catch (...) {
    crc8_ = crc16_ccitt_ = crc16_itu_ = nullptr;
    gen_code8_ = nullptr;
    gen_code32_ = nullptr;
    codecs_ = {};
    throw;
  }
  // Kept loaded for good: the routines above point into it.
  handle_ = lib.release();
  return true;
}

void Numassist::require_loaded() const {
  if (handle_ == nullptr) throw Error("math library not loaded: Load_C_Lib has not succeeded");
}

const NumassistCodecs& Numassist::codecs() const {
  require_loaded();
  return codecs_;
}

// The byte count a CRC covers; the native routines take it as an int.
std::size_t Numassist::covered(const char* what, ByteView data, std::size_t length) const {
  require_loaded();
  if (length == 0) length = data.size();
  if (length > data.size())
    throw Error(fmt::format("{}: length {} exceeds the {} bytes of data", what, length, data.size()), "IndexError");
  if (length > static_cast<std::size_t>(INT_MAX))
    throw Error(fmt::format("{}: length {} is above the library's limit", what, length), "ValueError");
  return length;
}

int Numassist::crc8_maxim_c(ByteView data, std::size_t length) {
  length = covered("crc8_maxim_c", data, length);
  return crc8_(data.data(), static_cast<int>(length));
}

int Numassist::crc16_ccitt_c(ByteView data, std::size_t length) {
  length = covered("crc16_ccitt_c", data, length);
  return crc16_ccitt_(data.data(), static_cast<int>(length));
}

int Numassist::crc16_itu_c(ByteView data, std::size_t length) {
  length = covered("crc16_itu_c", data, length);
  return itu_value(data.data(), length);
}

// The MCRF4XX register bit-reversed over 16 bits and then byte-swapped, as
// crc16_itu() gives it: that leaves each byte bit-reversed in its own place,
// two table lookups on the per-unit path of the CRC insertion instead of a
// general reflect() per unit.
int Numassist::itu_value(const std::uint8_t* data, std::size_t length) const {
  static constexpr auto kReversed = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(reflect_byte(i));
    return t;
  }();
  const auto r = static_cast<unsigned>(crc16_itu_(data, static_cast<int>(length))) & 0xFFFF;
  return kReversed[r & 0xFF] | (kReversed[r >> 8] << 8);
}

}  // namespace vrdl

// Numassist: the math object. Loads the native math library (libnumassist.so)
// by path and offers the link's CRCs, the per-unit CRC of firmware data, CRC
// insertion and block scrambling on top of it, and hands the firmware object
// the library's segment codecs. Used by one thread at a time. The library,
// once loaded, is never unloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "logger/logger.h"
#include "numassist/numassist_abi.h"

namespace vrdl {

// A section at which the unit or block framing starts afresh. The framing
// restarts at cache_start_offset and again at cache_code_end_offset (in that
// order, section after section); cache_code_size is carried but not used.
struct RestartSection {
  std::size_t cache_start_offset = 0;
  std::size_t cache_code_size = 0;
  std::size_t cache_code_end_offset = 0;
};

// The library's segment codecs (see numassist/numassist_abi.h for the
// capacity contract): LZ4 block compress and decompress, zlib inflate.
struct NumassistCodecs {
  numassist_codec_fn lib_entry1_c = nullptr;
  numassist_codec_fn lib_entry1_d = nullptr;
  numassist_codec_fn lib_entry0_d = nullptr;
};

// What Encrypt worked on. in_place: the caller's buffer itself was scrambled
// and `padded` is empty. Otherwise the caller's buffer is unchanged and
// `padded` is the scrambled copy, zero-padded to whole blocks.
struct EncryptResult {
  bool in_place = true;
  Bytes padded;

  // The scrambled data: `input_data` (the buffer given to Encrypt) or `padded`.
  Bytes& data(Bytes& input_data) { return in_place ? input_data : padded; }
};

class Numassist {
 public:
  // `log` must outlive this object. Loads nothing.
  explicit Numassist(Logger& log);

  // Loads the library once from the folder `c_dll_path` names (or the folder
  // of the file it names; that file need not exist). Returns true when loaded
  // (now or before; a later call changes nothing). Throws Error("DLL OPEN
  // FALID") when the file is missing, after logging "C LIBRARY NOT EXIST!";
  // a loader failure throws Error(loader's text, "OSError"). After a failure
  // the object is not loaded and a later call may try again.
  bool Load_C_Lib(const std::string& c_dll_path);
  bool loaded() const { return handle_ != nullptr; }

  // CRCs of the first `length` bytes (0: all of data). Throw Error when the
  // library is not loaded, or (kind "IndexError") when `length` exceeds data.
  // crc8_maxim_c: 0..255; crc16_ccitt_c: CRC-16/XMODEM; crc16_itu_c: the
  // per-unit CRC, equal to crc16_itu() of Checkmill/checkmill.h.
  int crc8_maxim_c(ByteView data, std::size_t length = 0);
  int crc16_ccitt_c(ByteView data, std::size_t length = 0);
  int crc16_itu_c(ByteView data, std::size_t length = 0);

  // A new buffer of ceil(length / crc_unit) * (crc_unit + 2) bytes: each unit
  // of crc_unit data bytes (the last one zero-padded) followed by its
  // crc16_itu_c, low byte first. `length`: leading input bytes to use (none:
  // all). Throws Error, with nothing returned, when crc_unit is 0
  // ("ValueError"), `length` exceeds the input ("IndexError"), the library is
  // not loaded, or the restart sections go backwards or beyond the output.
  Bytes Insert_ITU_CRC16(ByteView input_data, std::size_t crc_unit, std::optional<std::size_t> length = std::nullopt,
                         const std::vector<RestartSection>& restart_section_list = {});

  // Scrambles the blocks of randomize_unit bytes from `offset` up to the end
  // `size` (none: the end of the data), each block restarting from `key`.
  // When the end is a multiple of the block size it works in place on
  // `input_data`; otherwise on a copy of all of `input_data`, zero-extended so
  // that the last block is whole, and `input_data` stays unchanged. Throws
  // Error, changing nothing, when randomize_unit is 0 ("ValueError"), `size`
  // exceeds the data ("IndexError"), the library is not loaded, or the
  // restart sections go backwards or beyond the data.
  EncryptResult Encrypt(Bytes& input_data, std::uint32_t key, std::size_t randomize_unit, std::size_t offset = 0,
                        std::optional<std::size_t> size = std::nullopt,
                        const std::vector<RestartSection>& restart_section_list = {});

  // The segment codecs of the loaded library. Throws Error when not loaded.
  const NumassistCodecs& codecs() const;

  // The library's file: "libnumassist.so" until Load_C_Lib forms a full path.
  std::string c_lib_file = "libnumassist.so";

 private:
  void require_loaded() const;
  std::size_t covered(const char* what, ByteView data, std::size_t length) const;
  int itu_value(const std::uint8_t* data, std::size_t length) const;

  Logger& LOG;
  void* handle_ = nullptr;
  // Resolved routines, set together with handle_.
  numassist_crc_fn crc8_ = nullptr;
  numassist_crc_fn crc16_ccitt_ = nullptr;
  numassist_crc_fn crc16_itu_ = nullptr;
  numassist_code8_fn gen_code8_ = nullptr;
  numassist_code32_fn gen_code32_ = nullptr;
  NumassistCodecs codecs_;
};

}  // namespace vrdl

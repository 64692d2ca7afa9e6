// The memory and storage transfer commands: mread, mwrite, sread, swrite,
// serase. Each makes exactly one call of a download command operation and
// times only that call, on the monotonic process clock.
#include <fmt/printf.h>
#include <zlib.h>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"
#include "flashtalk/command_table.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/para.h"
#include "flashtalk/session_files.h"
#include "linkwire/helpers.h"

namespace vrdl {

namespace flashtalk_detail {

Target read_target(const ParaList& para_list, std::size_t i, bool buffer_allowed) {
  const Para* p = para_at(para_list, i);
  if (!p) return Target::dump;
  if (const auto* text = std::get_if<std::string>(p)) return text->empty() ? Target::dump : Target::file;
  if (const auto* bytes = std::get_if<Bytes>(p)) {
    if (bytes->empty()) return Target::dump;
    if (buffer_allowed) return Target::buffer;
  }
  // Reached by a non-empty buffer where buffers are not allowed, as in sread, and by a value that
  // is neither text nor a buffer.
  throw Error(fmt::sprintf("%s: save_file must be a file name", para_name(para_list)), "ValueError");
}

}  // namespace flashtalk_detail

using namespace flashtalk_detail;

namespace {

std::uint32_t crc32_of(ByteView data) {
  // crc32_z takes the length as a size_t, so large data needs no splitting as it would with crc32,
  // whose length is a 32-bit integer on common platforms. Empty data gives 0.
  return static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()) & 0xFFFFFFFFu);
}

// A data source: a file's whole content (read once, here), or the caller's
// buffer. With pad_to_words a file's length is rounded up to whole words
// with zeros.
struct Source {
  Bytes owned;
  // Looks into `owned` for a file and into the caller's list element for a buffer. The parameter
  // list must therefore stay unchanged while the source is in use, and a copied Source would still
  // look into the `owned` of the first.
  ByteView data;
};

Source load_source(const ParaList& para_list, std::size_t i, std::uint16_t vrdl_cmd, long long start_addr,
                   bool pad_to_words, Logger& log) {
  const Para* p = para_at(para_list, i);
  if (p) {
    // A buffer is used in place: it is neither copied nor padded, and it does not pass through the
    // region check that follows for files.
    if (const auto* bytes = std::get_if<Bytes>(p)) return Source{{}, ByteView(*bytes)};
  }
  const auto* path = p ? std::get_if<std::string>(p) : nullptr;
  if (!path) throw Error(fmt::sprintf("%s: the data must be a file name or a buffer", para_name(para_list)), "ValueError");
  const auto size = regular_file_size(*path);
  if (!size) throw Error(fmt::sprintf("File %s NOT exist!", *path));
  // Rounds up to a multiple of 4: 5 becomes 8, while 8 and 0 stay as they are.
  const std::uint64_t length = pad_to_words ? (*size + 3) & ~std::uint64_t{3} : *size;
  // Refused before the file is loaded: the region must fit the device's
  // 32-bit address space.
  cmdlane_check_region(vrdl_cmd, start_addr, length);
  Source s;
  // Reads the true size, not the rounded one; asking for the padded length would fail at the end
  // of the file.
  s.owned = read_source_file(*path, *size);
  if (length != *size) {
    // Dropping the tail would leave the device short of the file's last
    // bytes while the write reports success.
    s.owned.resize(static_cast<std::size_t>(length), 0);
    log.warning(fmt::sprintf("%s: file %s has %d bytes, not a multiple of 4; its last word is padded with %d zero bytes",
                             para_name(para_list), *path, *size, length - *size));
  }
  s.data = s.owned;
  return s;
}

}  // namespace

CmdResult Flashtalk::Read_Stub_Memory(ParaList& para_list) {
  check_command_values(para_list);
  const long long start_addr = para_required_int(para_list, 1);
  const long long asked = para_required_int(para_list, 2);
  const Target target = read_target(para_list, 3, true);
  const double timeout = cmd_timeout(para_list);

  long long length = 0;
  Bytes own;
  MutableByteView buffer;
  if (target == Target::buffer) {
    // The caller's buffer receives the data; its size is the length read.
    auto& caller = std::get<Bytes>(para_list[3]);
    buffer = caller;
    length = static_cast<long long>(caller.size());
  } else {
    length = (asked + 3) / 4 * 4;
    own.assign(static_cast<std::size_t>(length), 0);
    buffer = own;
  }

  const auto begin = clock().now();
  const bool ok = read_memory(buffer, start_addr, timeout);
  const double elapsed = clock().seconds_since(begin);
  if (!ok) {
    loop_hint("Read memory fail!");
    return false;
  }
  if (target == Target::dump) {
    console_print(convert_hex_to_ascii(own, static_cast<std::uint64_t>(start_addr), own.size()));
  } else if (target == Target::file) {
    const std::string& path = std::get<std::string>(para_list[3]);
    write_dump_file(*run_files, path, own);
    const double speed = speed_calculate(length, elapsed);
    console_print(fmt::sprintf("Save %d bytes memory data to %s, start: 0x%x, consume(s): %.2f, speed(KB/s): %.2f",
                               length, path, start_addr, elapsed, speed));
  }
  return true;
}

CmdResult Flashtalk::Write_Stub_Memory(ParaList& para_list) {
  check_command_values(para_list);
  const long long start_addr = para_required_int(para_list, 1);
  loop_hint("write memory");
  const Source source = load_source(para_list, 2, VRDL_WRITE_MEMORY, start_addr, true, LOG);
  const auto length = static_cast<long long>(source.data.size());
  const double timeout = cmd_timeout(para_list);

  const auto begin = clock().now();
  const bool ok = write_memory(source.data, start_addr, timeout);
  const double elapsed = clock().seconds_since(begin);
  if (!ok) {
    loop_hint(fmt::sprintf("Write memory: 0x%08x FAIL", start_addr));
    return false;
  }
  const double speed = speed_calculate(length, elapsed);
  console_print(fmt::sprintf("Write memory start: 0x%x, length: %d, consume(s): %.2f, speed(KB/s): %.2f", start_addr,
                             length, elapsed, speed));
  return true;
}

CmdResult Flashtalk::Read_Stub_Storage(ParaList& para_list) {
  check_command_values(para_list);
  const long long start_addr = para_required_int(para_list, 1);
  const long long length = para_required_int(para_list, 2);
  const long long partition = para_required_int(para_list, 3);
  const Target target = read_target(para_list, 4, false);
  const double timeout = cmd_timeout(para_list);

  loop_hint(fmt::sprintf("read storage %x", start_addr));
  Bytes buffer(static_cast<std::size_t>(length), 0);
  const auto begin = clock().now();
  const bool ok = read_storage(buffer, start_addr, partition, timeout);
  const double elapsed = clock().seconds_since(begin);
  if (!ok) return false;
  if (target == Target::dump) {
    console_print(convert_hex_to_ascii(buffer, static_cast<std::uint64_t>(start_addr), buffer.size()));
    return true;
  }
  const std::string& path = std::get<std::string>(para_list[4]);
  write_dump_file(*run_files, path, buffer);
  const double speed = speed_calculate(length, elapsed);
  console_print(fmt::sprintf("Read storage disk %d data to %s, start: 0x%x, length: %d, consume(s): %f, speed(KB/s): %f",
                             partition, path, start_addr, length, elapsed, speed));
  return true;
}

CmdResult Flashtalk::Write_Stub_Storage(ParaList& para_list) {
  check_command_values(para_list);
  const long long start_addr = para_required_int(para_list, 1);
  const long long partition = para_required_int(para_list, 2);
  loop_hint(fmt::sprintf("write storage %x", start_addr));
  // A file is read once: the CRC recorded for the firmware check is that of
  // the very bytes sent, even when the file changes meanwhile.
  const Source source = load_source(para_list, 3, VRDL_WRITE_STORAGE, start_addr, false, LOG);
  const auto length = static_cast<long long>(source.data.size());
  const std::uint32_t crc = crc32_of(source.data);
  const double timeout = cmd_timeout(para_list);

  const auto begin = clock().now();
  const bool ok = write_storage(source.data, start_addr, partition, timeout);
  const double elapsed = clock().seconds_since(begin);
  if (!ok) {
    loop_hint(fmt::sprintf("Write storage disk: %d, start: 0x%x FAIL", partition, start_addr));
    return false;
  }
  writed_data_list.push_back(WritedData{partition, start_addr, length, crc});
  const double speed = speed_calculate(length, elapsed);
  console_print(fmt::sprintf("Write storage disk %d, start: 0x%x, length: %d, consume(s): %.2f, speed(KB/s): %.2f",
                             partition, start_addr, length, elapsed, speed));
  return true;
}

CmdResult Flashtalk::Erase_Storage(ParaList& para_list) {
  check_command_values(para_list);
  const long long start_addr = para_int_or(para_list, 1, 0);
  const long long erase_length = para_int_or(para_list, 2, 1);
  const long long partition = para_int_or(para_list, 3, 0);
  loop_hint(fmt::sprintf("erase storage %x", start_addr));
  const double timeout = serase_timeout(erase_length, cmd_timeout(para_list));
  console_print(fmt::sprintf("Erase Storage disk %d, start : 0x%x, length: %d!", partition, start_addr, erase_length));
  return erase_storage(start_addr, erase_length, partition, timeout);
}

}  // namespace vrdl

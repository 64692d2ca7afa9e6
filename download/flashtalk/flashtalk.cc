#include "flashtalk/flashtalk.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "flashtalk/command_table.h"
#include "flashtalk/para.h"

namespace vrdl {

using flashtalk_detail::ascii_lower;

Flashtalk::Flashtalk(Logger& log) : Cmdlane_Protocol(log) {
  progress_hint = [](int) {};
  CheckFWSize = [](long long) {};
  AffirmPatchVersion = [](int, int) {};

  // Handlers are bound to this object: each object has its own tables, and
  // a table entry can be replaced without touching another object.
  for (const flashtalk_detail::CommandRow& row : flashtalk_detail::command_table()) {
    const std::string name(row.name);
    if (row.composite) {
      const auto op = row.operation;
      vrdl_composite_cmd_dict[name] = [this, op](const CmdLine& line) { return (this->*op)(line); };
      continue;
    }
    const auto m = row.handler;
    vrdl_cmd_dict[name] = VrdlCmdEntry{row.feature_bit, false, row.timeout,
                                       [this, m](ParaList& para_list) { return (this->*m)(para_list); },
                                       std::string(row.failure_text)};
    vrdl_cmd_para_dict[name] = row.rule;
  }

  storage_ioctl_para_dict = flashtalk_detail::storage_ioctl_modes();
  read_info_para_dict = flashtalk_detail::read_info_modes();
  disconnect_para_dict = flashtalk_detail::disconnect_types();

  nor_id_item.assign(128, 0);
}

double Flashtalk::cmd_timeout(const ParaList& para_list) const {
  const std::string name = ascii_lower(flashtalk_detail::para_name(para_list));
  const auto it = vrdl_cmd_dict.find(name);
  if (it == vrdl_cmd_dict.end())
    throw Error(fmt::format("no command {} in the command table", name), "ValueError");
  return it->second.timeout;
}

double Flashtalk::serase_timeout(long long erase_length, double table_timeout) {
  // Erasing takes time per MiB on the device; small erases keep the
  // command's own time-out, and nothing waits more than 100 s.
  const long long per_mib = (erase_length / 0x100000) * 5;
  // The division drops the fraction: 0x280000 bytes (2.5 MiB) give 2 * 5 = 10 s, while 0xFFFFF
  // bytes give 0 and so the table's value. The cap first bites at 21 MiB, where 105 becomes 100.
  if (per_mib == 0) return table_timeout;
  return per_mib > 100 ? 100 : static_cast<double>(per_mib);
}

std::uint32_t Flashtalk::calc_file_crc32(const std::string& input_file) {
  const int fd = ::open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("cannot open {}: {}", input_file, std::strerror(errno)), "IOError");
  Bytes block(1 << 20);
  // 0 is zlib's starting value, and each block's result seeds the next call, so the block size
  // does not affect the checksum.
  uLong crc = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    // A signal may interrupt the read before any data arrives; it is then simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error text is taken before the close, which may itself change errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      throw Error(fmt::format("cannot read {}: {}", input_file, why), "IOError");
    }
    if (n == 0) break;
    crc = crc32_z(crc, block.data(), static_cast<z_size_t>(n));
  }
  ::close(fd);
  return static_cast<std::uint32_t>(crc & 0xFFFFFFFFu);
}

}  // namespace vrdl

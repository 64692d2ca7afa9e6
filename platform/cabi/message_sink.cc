#include "cabi/message_sink.h"

#include <fmt/format.h>

#include <cstdio>

#include "core/printable.h"

namespace vrdl::cabi {

void print_message(const char* library, int level, int device_index, std::string_view text) {
  static const char* const names[] = {"MSGBOX", "LOG", "STATUS", "ERROR", "PROGRESS"};
  std::string tag = (level >= 0 && level <= 4) ? names[level] : std::to_string(level);
  print_line(fmt::format("{} [{}] device {}: {}\n", library, tag, device_index, printable(text)));
}

// Writes by length, so percent signs and zero bytes in the text go out unchanged.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vrdl::cabi

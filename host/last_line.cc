#include "host/last_line.h"

#include <fmt/format.h>

#include <optional>

#include "core/printable.h"

namespace vrdl {

std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what,
                            const std::string& reason) {
  if (std::optional<std::string> text = error_info.text_for(code)) return failed_line(what, *text, code);
  if (!reason.empty()) return failed_line(what, reason, code);
  return fmt::format("{} FAILED (code {})", what, code);
}

std::string failed_line(const std::string& what, const std::string& reason, int code) {
  return fmt::format("{} FAILED: {} (code {})", what, printable(reason), code);
}

}  // namespace vrdl

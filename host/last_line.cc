#include "host/last_line.h"

#include <fmt/format.h>

#include <optional>

#include "core/printable.h"

namespace vrdl {

std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what,
                            const std::string& reason) {
  std::optional<std::string> text = error_info.text_for(code);
  // A reason that is the code's text followed by the failure's own words
  // ("COM PORT OCCUPIED: Cannot open serial port ...") says more than the
  // text alone.
  if (!reason.empty() && (!text || reason.starts_with(*text + ": "))) return failed_line(what, reason, code);
  if (text) return failed_line(what, *text, code);
  return fmt::format("{} FAILED (code {})", what, code);
}

std::string failed_line(const std::string& what, const std::string& reason, int code) {
  return fmt::format("{} FAILED: {} (code {})", what, printable(reason), code);
}

}  // namespace vrdl

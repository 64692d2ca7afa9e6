#include "host/last_line.h"

#include <fmt/format.h>

#include <optional>

#include "core/printable.h"

namespace vrdl {

std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what,
                            const std::string& reason) {
  std::optional<std::string> text = error_info.text_for(code);
  if (!text && !reason.empty()) text = printable(reason);
  return text ? fmt::format("{} FAILED: {} (code {})", what, *text, code)
              : fmt::format("{} FAILED (code {})", what, code);
}

}  // namespace vrdl

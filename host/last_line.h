// The last line of a failed run, in the one form that scripts read.
#pragma once

#include <string>

#include "core/error_table.h"

namespace vrdl {

// The last line of a failed run: "<what> FAILED: <text> (code <n>)", the
// text being the one `error_info` holds for the code, else `reason` (the
// failure's own text, escaped as printable() does); without either,
// "<what> FAILED (code <n>)".
std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what = "download",
                            const std::string& reason = "");

}  // namespace vrdl

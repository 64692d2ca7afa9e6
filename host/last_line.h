// The last line of a failed run, in the one form that scripts read.
#pragma once

#include <string>

#include "core/error_table.h"

namespace vrdl {

// The last line of a failed run: "<what> FAILED: <text> (code <n>)", the
// text being the one `error_info` holds for the code, else `reason` (the
// failure's own text, escaped as printable() does); without either,
// "<what> FAILED (code <n>)". A reason that begins with the code's text and
// ": " is that text with its cause, and is shown whole.
std::string failed_run_line(const ErrorTable& error_info, int code, const std::string& what = "download",
                            const std::string& reason = "");

// "<what> FAILED: <reason> (code <n>)", `reason` escaped as printable()
// does: for a failure whose own text is the operator's news, more than the
// table's text for its code.
std::string failed_line(const std::string& what, const std::string& reason, int code);

}  // namespace vrdl

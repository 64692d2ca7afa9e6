// Helpers shared by the runner and the soak test: result codes from the
// host's table.
#pragma once

#include <string>

#include "core/error_table.h"

namespace vrdl::flashtalk_detail {

// The code of `text`, which the table must hold (a missing one throws Error
// naming it). A code of 0 reads as 1: no failure may look like success.
int required_code(const ErrorTable& error_info, const std::string& text);
// The code of a failure text: its own when the table holds it, else the
// code of "OPERATION FAIL" (required).
int failure_code_for(const ErrorTable& error_info, const std::string& text);

}  // namespace vrdl::flashtalk_detail

// The vrdl host's default table of failure texts and result codes.
#pragma once

#include "core/error_table.h"

namespace vrdl {

const ErrorTable& default_error_table();

}  // namespace vrdl

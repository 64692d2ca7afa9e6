// The source revision that `vrdl --version` prints.
#pragma once

namespace vrdl {

// The git revision of the sources this program was built from, as it was at
// its last build ("1a2b3c4", "1a2b3c4-dirty"); empty when they were no git
// checkout.
const char* source_revision();

}  // namespace vrdl

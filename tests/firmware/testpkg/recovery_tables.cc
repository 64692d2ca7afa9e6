#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// The recovery image: asked for with one RECOVERY_IM row (its content is not
// read); FW_COMPRESS (the settings area) gives ZLIB, unit 16384, verified.
void add_recovery_tables(PackageParts& p) { p.table("RECOVERY_IM", json::array({json::array({"YES"})})); }

}  // namespace vrdl::testpkg

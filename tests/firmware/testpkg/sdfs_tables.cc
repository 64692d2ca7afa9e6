#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// SDFS member files and extensions.
void add_sdfs_tables(PackageParts& p) {
  (void)p;  // nothing beyond the reserved tables yet
}

}  // namespace vrdl::testpkg

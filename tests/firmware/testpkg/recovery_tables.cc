#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// The recovery image.
void add_recovery_tables(PackageParts& p) {
  (void)p;  // nothing beyond the reserved tables yet
}

}  // namespace vrdl::testpkg

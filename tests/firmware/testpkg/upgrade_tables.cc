#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// Download scripts, stubs and flash ID tables.
void add_upgrade_tables(PackageParts& p) {
  (void)p;  // nothing beyond the reserved tables yet
}

}  // namespace vrdl::testpkg

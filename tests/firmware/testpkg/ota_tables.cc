#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// OTA members.
void add_ota_tables(PackageParts& p) {
  (void)p;  // nothing beyond the reserved tables yet
}

}  // namespace vrdl::testpkg

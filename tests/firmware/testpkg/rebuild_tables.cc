#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// The rebuild of the system image, the tone SDFS and the parameter file.
void add_rebuild_tables(PackageParts& p) {
  (void)p;  // nothing beyond the reserved tables yet
}

}  // namespace vrdl::testpkg

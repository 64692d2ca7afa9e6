#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// The system image, the tone SDFS and the parameter file.
void add_inner_files(PackageParts& p) {
  p.inner_file(kAppName, pattern(3000, 1));
  p.inner_file(kSdfsName, pattern(1500, 2));
  p.inner_file(kParamName, pattern(600, 3));
}

}  // namespace vrdl::testpkg

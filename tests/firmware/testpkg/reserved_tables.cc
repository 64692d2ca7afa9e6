#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// Every keyword that some operation counts or reads must be a table of the
// package, empty where the package does not use it. The areas below fill
// the ones they use.
void add_reserved_tables(PackageParts& p) {
  for (const char* kw : {"CFG_FILE_KEY", "SYS_SDFS", "TONE_SDFS", "KSDFS_FILE_KEY", "TONE_FILE_KEY", "RECOVERY_IM",
                         "PRODUCT_CONFIG", "UPGRADE_CONFIG", "VRDLS", "VRDLS_U", "STORAGE_ID_FILE", "VRDL",
                         "BOOT_PATCH", "NAND_ID", "UPG_FILE"})
    p.empty_table(kw);
}

}  // namespace vrdl::testpkg

#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

// Configuration items: CONFIG_PATTERN, CONFIG_DEFAULT, CONFIG_NEW.
void add_config_items_tables(PackageParts& p) {
  for (const char* kw : {"CONFIG_PATTERN", "CONFIG_DEFAULT", "CONFIG_NEW"}) p.empty_table(kw);
}

}  // namespace vrdl::testpkg

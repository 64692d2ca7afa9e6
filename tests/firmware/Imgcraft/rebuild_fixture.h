// Packages for the rebuild pipeline and the partition data: the full
// package with a description of the test's own partitions, and readers of
// what the object stored.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "imgcraft_fixture.h"
#include "testpkg/sdfs_parts.h"

namespace vrdl::imgtest {

using Partition = std::map<std::string, std::string>;

// A firmware description holding `partitions`, fields in name order.
inline std::string description(const std::vector<Partition>& partitions) {
  std::string xml = "<firmware>\n  <descirption>rebuild test</descirption>\n  <partitions>\n";
  for (const auto& p : partitions) {
    xml += "    <partition>";
    for (const auto& [field, value] : p) xml += "<" + field + ">" + value + "</" + field + ">";
    xml += "</partition>\n";
  }
  return xml + "  </partitions>\n</firmware>\n";
}

inline constexpr const char* kRebuildXml = "rebuild.xml";

// The full package with a version record in param.bin and, in place of its
// description, one of `partitions`.
inline PackageParts rebuild_parts(const std::vector<Partition>& partitions) {
  PackageParts p = testpkg::full_package();
  testpkg::add_version_record(p);
  p.table("FIRMWARE_XML", json::array({json::array({kRebuildXml})}));
  p.inner_file(kRebuildXml, to_bytes(description(partitions)));
  return p;
}

// The partitions of the full package's files, each large enough.
inline std::vector<Partition> roomy_partitions() {
  return {{{"name", "fw0_param"}, {"file_name", "param.bin"}, {"size", "0x1000"}},
          {{"name", "fw0_app"}, {"file_name", "app.bin"}, {"size", "0x20000"}},
          {{"name", "fw0_tone"}, {"file_name", "sdfs.bin"}, {"size", "0x10000"}}};
}

}  // namespace vrdl::imgtest

// treeread_selftest FILE: opens FILE with a Treeread and prints the "test"
// elements below its root, as a quick check of a description file.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "core/console.h"
#include "treeread/treeread.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    vrdl::console_print("DIN NO input XML file.");
    return 0;
  }
  const std::string path = argv[1];
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    vrdl::console_print(fmt::format("XML file {} NOT exist!", path));
    return 0;
  }
  try {
    vrdl::Treeread reader;
    reader.open_xml(path);
    std::string list = "[";
    for (const auto& e : reader.enumerate_subroot("test")) {
      if (list.size() > 1) list += ", ";
      list += fmt::format("<Element '{}' at {}>", e->tag, static_cast<const void*>(e.get()));
    }
    vrdl::console_print(list + "]");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

// vrdl-demo-package FOLDER: writes into FOLDER the sources of the demo's
// firmware package (manifest.json and the files it names, for
// `vrdl-pack build manifest.json demo.pkg`) and layout.sh, the storage
// places the demo checks as shell variables.
//
// The package is the shared test package (a system image with CRCs,
// scrambled, and its SDFS members; a plain parameter partition; a tone
// SDFS; version record, configuration items, stubs, chip identity) with a
// download script that places each file at its partition, a flash ID table
// that holds the simulated device's chip 11 22 33 44, and configuration
// items that keep the factory data and clear the user data.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/bytes.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "testpkg/item_writer.h"
#include "testpkg/testpkg.h"

namespace {

using namespace vrdl;
using testpkg::json;

constexpr unsigned kParamAddress = 0x4000;  // the partitions of the package's description
constexpr unsigned kAppAddress = 0x5000;
constexpr unsigned kToneAddress = 0x25000;
constexpr unsigned kFactoryAddress = 0x35000;
constexpr unsigned kUserAddress = 0x37000;
constexpr unsigned kNvramSize = 0x2000;

const std::string kScript = fmt::format(
    "// The demo's product line: a faster line, the download stub, the flash\n"
    "// ID table, then each file at its partition, the history cleared as the\n"
    "// configuration items ask, the device's check of what was written.\n"
    "baudrate=921600\n"
    "vrdl_switch\n"
    "renew_flash_id 0\n"
    "sinit\n"
    "swrite 0x{:x} 0 param.bin\n"
    "swrite 0x{:x} 0 app.bin\n"
    "swrite 0x{:x} 0 sdfs.bin\n"
    "clear_history\n"
    "verify_fw\n"
    "disconnect\n",
    kParamAddress, kAppAddress, kToneAddress);

// 128-byte records: another chip, then the simulated device's (4096 sectors).
Bytes flash_id_table() {
  Bytes t;
  for (const Bytes& id : {Bytes{0x99, 0x22, 0x33, 0x44}, Bytes{0x11, 0x22, 0x33, 0x44}}) {
    Bytes r(128, 0x5A);
    std::copy(id.begin(), id.end(), r.begin());
    put_le32(&r[4], 4096);
    t.insert(t.end(), r.begin(), r.end());
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vrdl-demo-package FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  testpkg::PackageParts parts = testpkg::full_package();
  parts.inner_file(testpkg::kProductScriptName, Bytes(kScript.begin(), kScript.end()));
  parts.table("STORAGE_ID_FILE", json::array({json::array({"flash_demo.tbl", testpkg::kFlashTableLoad, 0})}));
  parts.inner_file("flash_demo.tbl", flash_id_table());
  // The console at 921600; factory data kept, user data cleared, no
  // whole-storage erase.
  parts.inner_file(testpkg::kConfigNewName, testpkg::item_file({{testpkg::kConfigBlock, 40, 4, {0x00, 0x10, 0x0E, 0x00}},
                                                                {testpkg::kConfigBlock, 44, 1, {1}},
                                                                {testpkg::kConfigBlock, 45, 1, {0}},
                                                                {testpkg::kConfigBlock, 46, 1, {0}}}));
  std::filesystem::create_directories(folder);
  for (const auto& [relative, data] : parts.files) {
    const auto path = folder / relative;
    std::filesystem::create_directories(path.parent_path());
    testkit::write_bytes(path, data);
  }
  std::ofstream(folder / "manifest.json", std::ios::trunc) << parts.manifest.dump(2) << "\n";
  std::ofstream(folder / "layout.sh", std::ios::trunc)
      << fmt::format("plain_file=inner/param.bin\nplain_address={}\nfactory_address={}\nuser_address={}\nnvram_size={}\n",
                     kParamAddress, kFactoryAddress, kUserAddress, kNvramSize);
  return 0;
}

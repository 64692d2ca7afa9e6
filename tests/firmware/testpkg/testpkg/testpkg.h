// The full firmware package of the firmware object's tests. A package is its
// manifest (editable JSON, platform/tomewell/FORMAT.md) and the files the
// manifest names. Each area of the package adds its tables and files in a
// file of its own (settings_tables.cc, config_items_tables.cc, ...), called
// in a fixed order by full_package(); a later area may replace a table of an
// earlier one, and the reserved empty tables come first.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "testkit/bytes.h"

namespace vrdl::testpkg {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct EmbeddedPackage;

struct PackageParts {
  json manifest;                        // {"label", "tables", "files"}
  std::map<std::string, Bytes> files;   // relative path -> content, written beside the manifest
  std::vector<EmbeddedPackage> embedded;  // packages built first and carried as inner files

  // Sets the keyword table `keyword` (a list of rows).
  void table(const std::string& keyword, json rows);
  // An empty table of `columns` columns.
  void empty_table(const std::string& keyword, int columns = 1);
  // Adds the inner file `name` with `data` (replacing one of that name).
  void inner_file(const std::string& name, Bytes data);
  // Adds the inner file `name` holding the package `parts`, built with the
  // package (replacing one of that name).
  void embedded_package(const std::string& name, PackageParts parts);
};

struct EmbeddedPackage {
  std::string name;
  PackageParts parts;
};

// One entry of a configuration-item file: `data` for block `block` from
// `offset` on.
struct ConfigEntry {
  int block = 0;
  int offset = 0;
  Bytes data;
};

// A configuration-item file: head ("VRDLCFG1", a zero word, total length
// and entry count), one id word per entry, the data back to back, zero
// padding to `align`.
Bytes config_item_image(const std::vector<ConfigEntry>& entries, std::size_t align = 4);

// Inner files of the full package.
inline const char* kAppName = "app.bin";
inline const char* kSdfsName = "sdfs.bin";
inline const char* kParamName = "param.bin";
inline const char* kDescriptionName = "fw.xml";
inline const char* kEmbeddedName = "efw.fw";
inline const char* kConfigDefaultName = "config.bin";
inline const char* kConfigNewName = "config_new.bin";

// The upgrade area's names and addresses (upgrade_tables.cc).
inline const char* kProductScriptName = "product.vrdl";
inline const char* kUpgradeScriptName = "upgrade.vrdl";
inline const char* kUartStubName = "stub_uart.bin";
inline const char* kUsbStubName = "stub_usb.bin";
inline constexpr long long kUartStubLoad = 0x20000;
inline constexpr long long kUartStubRun = 0x20001;
inline constexpr long long kUsbStubRun = 0x30001;
inline constexpr long long kFlashTableLoad = 0x1E000;
inline const char* kProductScript =
    "// product line\nvrdl_switch\nrenew_flash_id 0\nsinit\nswrite 0x0 0 param.bin\nswrite 0x1000 0 app.bin\n"
    "swrite 0x80000 0 sdfs.bin\nclear_history\nverify_fw\ndisconnect\n";

// A recognisable byte pattern of `n` bytes.
using testkit::pattern;

// Every area, in order.
PackageParts full_package();
json full_package_manifest();

// Builds `parts` (default: the full package) as `dir`/`output` with
// vrdl-pack; returns the package's path. The source files are written into
// the hidden subfolder ".src" of `dir`, which the file search passes over, so
// that they never take the place of inner files of the package.
fs::path build_package(const fs::path& dir, const PackageParts& parts, const std::string& output = "fw.pkg");
fs::path build_full_package(const fs::path& dir);

// Writes a file of the package's folder (`dir`/`relative`, folders made as
// needed): such a file takes the place of the inner file of its name.
fs::path write_override(const fs::path& dir, const std::string& relative, ByteView data);

// The areas of the package; full_package() calls them in this order.
void add_reserved_tables(PackageParts& p);
void add_settings_tables(PackageParts& p);
void add_inner_files(PackageParts& p);
void add_config_items_tables(PackageParts& p);
void add_description_tables(PackageParts& p);
void add_sdfs_tables(PackageParts& p);
void add_rebuild_tables(PackageParts& p);
void add_recovery_tables(PackageParts& p);
void add_upgrade_tables(PackageParts& p);
void add_ota_tables(PackageParts& p);

}  // namespace vrdl::testpkg

// The packages that the firmware database tests open, built with vrdl-pack.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Vaultkit/firmware_script.h"
#include "counting_library.h"
#include "packkit/packkit.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {

namespace fs = std::filesystem;
using json = nlohmann::json;

using vrdl::testkit::pattern;

// The embedded firmware: a package of its own, carried as an inner file.
inline const char* kInnerManifest = R"({
  "label": "embedded",
  "tables": {"CHIP_ID": [[4410, "rom A"]], "FIRMWARE_XML": [["boot.xml"]]},
  "files": [{"path": "boot.xml"}]})";

inline const char* kStandardManifest = R"({
  "label": "demo package",
  "tables": {
    "CHIP_NAME": [["KMV4410"]],
    "ORDERED": [[2, "x"], [1, "y"]],
    "KINDS": [[0, 42, 2.5, "text", null, {"blob_hex": "00ff10"}, {"blob_file": "key.bin"}, ""]],
    "EMPTY": {"columns": 2, "rows": []},
    "STORAGE": [[3, "c", 30], [1, "a", 10], [2, "b", 20], [1, "d", 40]],
    "MIXED": [[1, "integer"], ["1", "text"], [1.0, "real"], [null, "null"], [{"blob_hex": "31"}, "blob"]],
    "we\"ird": [[7]],
    "x\"; DROP TABLE \"FileTable\"; --": [[8]]
  },
  "files": [
    {"path": "bin/app.bin", "label": "BIN", "note": "main image"},
    {"path": "cfg.txt"},
    {"path": "inner/inner.pkg", "name": "embedded.fw"}
  ]})";

// A test folder with the standard package built in it, and the library.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = pattern(3000);
    packkit::build_package(dir_ / "inner", json::parse(kInnerManifest), {{"boot.xml", to_bytes("<boot/>")}},
                           "inner.pkg");
    package_ = packkit::build_package(dir_.path(), json::parse(kStandardManifest),
                                      {{"bin/app.bin", app_}, {"cfg.txt", to_bytes("a=1\n")},
                                       {"key.bin", to_bytes("KEY")}});
  }

  // A copy of the standard package that a test may damage.
  fs::path copy_package(const std::string& name) {
    fs::path p = dir_ / name;
    fs::copy_file(package_, p, fs::copy_options::overwrite_existing);
    return p;
  }

  // An object with the library loaded and the standard package open.
  void load(FirmwareScript& script) {
    script.Load_Lib(packkit::tomewell_path());
    script.LoadFW(package_.string());
  }

  testkit::TempDir dir_;
  Bytes app_;
  fs::path package_;
};

}  // namespace vrdl

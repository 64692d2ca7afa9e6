#include "package_seeds.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "ota_package.h"
#include "package_input.h"
#include "package_wrap.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"

namespace vrdl::fuzzseeds {

namespace fs = std::filesystem;

namespace {

// A package file (an embedded firmware) again with small pages, so that the
// seed stays small: the same database image and inner files.
Bytes small_pages(const Bytes& package, const fs::path& scratch) {
  testkit::write_bytes(scratch, package);
  const Bytes image = packkit::read_image(scratch);
  fuzz::InnerFiles inner;
  sqlite3* db = nullptr;
  sqlite3_open_v2(scratch.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, data FROM inner_files", -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 1));
    inner.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       Bytes(p, p + sqlite3_column_bytes(st, 1)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (!fuzz::wrap_image(image, "embedded", inner, scratch.string())) throw std::runtime_error("cannot rewrite a package");
  return testkit::read_bytes(scratch);
}

fuzz::PackageInput input_of(const testpkg::PackageParts& parts, const fs::path& scratch) {
  fuzz::PackageInput in;
  in.manifest = parts.manifest.dump(1);
  std::map<std::string, Bytes> files = parts.files;
  for (const testpkg::EmbeddedPackage& e : parts.embedded) {
    const fs::path dir = scratch / ("embedded-" + e.name);
    fs::create_directories(dir);
    files["inner/" + e.name] = testkit::read_bytes(testpkg::build_package(dir, e.parts, e.name));
  }
  for (auto& [path, data] : files) {
    if (data.size() > 16 && std::string(data.begin(), data.begin() + 15) == "SQLite format 3")
      data = small_pages(data, scratch / "embedded.pkg");
    in.files.emplace_back(path, std::move(data));
  }
  return in;
}

}  // namespace

std::vector<PackageSeed> package_seeds() {
  std::vector<PackageSeed> seeds;
  const auto put = [&seeds](const std::string& target, const std::string& name, const fuzz::PackageInput& in) {
    seeds.push_back({fs::path(target) / name, fuzz::encode_package_input(in)});
  };

  testkit::TempDir scratch;
  const testpkg::PackageParts full = testpkg::full_package();
  const fuzz::PackageInput whole = input_of(full, scratch.path());
  for (const char* target : {"upgrade_script", "ota_build"}) put(target, "full", whole);

  // The upgrade script as the product script, and a script with settings
  // lines, read and comment lines and names in other case.
  testpkg::PackageParts upgrade = full;
  upgrade.inner_file(testpkg::kProductScriptName,
                     to_bytes("# settings\r\nbaudrate = 921600\nvrdl_switch\nsinit 0\nswrite 0x1000 0 APP.BIN\n"
                              "sread 0 0x0 0x100\nmwrite 0x20000000 param.bin\nrenew_flash_id 1\nclear_history\n"));
  put("upgrade_script", "script_variants", input_of(upgrade, scratch.path()));

  // Without the embedded firmware and the description: the fallbacks.
  testpkg::PackageParts bare = full;
  bare.embedded.clear();
  for (const std::string name : {testpkg::kDescriptionName, testpkg::kEmbeddedName}) {
    bare.files.erase("inner/" + name);
    auto& list = bare.manifest["files"];
    for (auto it = list.begin(); it != list.end();)
      it = it->value("name", std::string()) == name ? list.erase(it) : it + 1;
  }
  const fuzz::PackageInput bare_input = input_of(bare, scratch.path());
  for (const char* target : {"upgrade_script", "ota_build"}) put(target, "missing_files", bare_input);
  // The OTA builder's golden package: one row in each member table.
  put("ota_build", "golden", input_of(otatest::golden_parts(), scratch.path()));
  return seeds;
}

void write_package_seeds(const fs::path& out) {
  for (const PackageSeed& seed : package_seeds()) {
    fs::create_directories((out / seed.path).parent_path());
    std::ofstream f(out / seed.path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!f.flush()) throw std::runtime_error("cannot write " + (out / seed.path).string());
  }
}

}  // namespace vrdl::fuzzseeds

/*
 * Collects a test package in memory as a manifest plus file bytes, then turns it into a package on
 * disk. The PackageParts methods keep the manifest's file list and the byte map in step under the
 * same inner/ path. build_package packs embedded packages first, because their bytes must be in
 * the map before the outer one is built.
 */
#include <filesystem>
#include <fstream>

#include "packkit/packkit.h"
#include "testpkg/testpkg.h"
#include "testkit/tempdir.h"

namespace vrdl::testpkg {

// Assignment replaces an earlier table of the same keyword.
void PackageParts::table(const std::string& keyword, json rows) { manifest["tables"][keyword] = std::move(rows); }

void PackageParts::empty_table(const std::string& keyword, int columns) {
  manifest["tables"][keyword] = json{{"columns", columns}, {"rows", json::array()}};
}

void PackageParts::inner_file(const std::string& name, Bytes data) {
  json& list = manifest["files"];
  if (!list.is_array()) list = json::array();
  bool listed = false;
  // A name already listed keeps its single entry and only its bytes are replaced, so callers can
  // override a file of the full package.
  for (const json& f : list)
    if (f.value("name", std::string()) == name) listed = true;
  if (!listed) list.push_back(json{{"path", "inner/" + name}, {"name", name}});
  files["inner/" + name] = std::move(data);
}

void PackageParts::embedded_package(const std::string& name, PackageParts parts) {
  inner_file(name, {});  // listed now, its bytes come when the package is built
  for (EmbeddedPackage& e : embedded)
    if (e.name == name) {
      e.parts = std::move(parts);
      return;
    }
  embedded.push_back({name, std::move(parts)});
}

// The header takes 16 bytes: 8 of tag, 4 of zero, 2 of total size and 2 of entry count. The total
// leaves out the padding.
Bytes config_item_image(const std::vector<ConfigEntry>& entries, std::size_t align) {
  Bytes out = to_bytes("VRDLCFG1");
  append_le32(out, 0);
  std::size_t total = 16 + 4 * entries.size();
  for (const ConfigEntry& e : entries) total += e.data.size();
  append_le16(out, static_cast<std::uint16_t>(total));
  append_le16(out, static_cast<std::uint16_t>(entries.size()));
  // Block 5, offset 40 and 4 bytes of data pack into 0x402805.
  for (const ConfigEntry& e : entries)
    append_le32(out, static_cast<std::uint32_t>((e.block & 0xFF) | ((e.offset & 0xFFF) << 8) |
                                                ((e.data.size() & 0xFFF) << 20)));
  for (const ConfigEntry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  // With align 16, 24 bytes grow to 32; align must not be zero.
  out.resize((out.size() + align - 1) / align * align, 0);
  return out;
}

PackageParts full_package() {
  PackageParts p;
  p.manifest = json{{"label", "firmware object test package"}, {"tables", json::object()}, {"files", json::array()}};
  add_reserved_tables(p);
  add_settings_tables(p);
  add_inner_files(p);
  add_config_items_tables(p);
  add_description_tables(p);
  add_sdfs_tables(p);
  add_rebuild_tables(p);
  add_recovery_tables(p);
  add_upgrade_tables(p);
  add_ota_tables(p);
  return p;
}

json full_package_manifest() { return full_package().manifest; }

fs::path build_package(const fs::path& dir, const PackageParts& parts, const std::string& output) {
  fs::path src = dir / ".src";
  fs::create_directories(src);
  // A copy, since parts is const and the empty placeholders of embedded packages get their real
  // bytes here.
  std::map<std::string, Bytes> files = parts.files;
  for (const EmbeddedPackage& e : parts.embedded) {
    fs::path inner_dir = src / ("embedded-" + e.name);
    fs::create_directories(inner_dir);
    files["inner/" + e.name] = testkit::read_bytes(build_package(inner_dir, e.parts, e.name));
  }
  fs::path built = packkit::build_package(src, parts.manifest, files, output);
  fs::path target = dir / output;
  fs::rename(built, target);
  return target;
}

fs::path build_full_package(const fs::path& dir) { return build_package(dir, full_package()); }

fs::path write_override(const fs::path& dir, const std::string& relative, ByteView data) {
  fs::path p = dir / relative;
  fs::create_directories(p.parent_path());
  testkit::write_bytes(p, data);
  return p;
}

}  // namespace vrdl::testpkg

// The package loader on arbitrary input: FirmwareScript::LoadFW and the
// keyword and inner-file queries through libTomewell.so, and vrdl-pack's
// manifest reader.
//
// Input: byte 0 picks what the rest is (mod 3):
//   0  a vrdl-pack manifest (JSON): built with build_package, and the
//      package, when it builds, loaded and queried;
//   1  a package database image: wrapped into a package file (header fields
//      that match it), then loaded and queried;
//   2  a whole package file: loaded and queried.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Vaultkit/firmware_script.h"
#include "core/console.h"
#include "fuzz_support.h"
#include "package_wrap.h"
#include "tomewell/package_builder.h"

using namespace vrdl;
namespace fs = std::filesystem;

namespace {

fs::path g_dir;

void write_file(const fs::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void query_package(const std::string& package) {
  FirmwareScript fw;
  fw.Load_Lib(VRDL_BIN_DIR "/libTomewell.so");
  fuzz::tolerate_errors([&] {
    if (!fw.LoadFW(package)) return;
    // The keywords a package holds, from the image's own schema table.
    std::vector<std::string> keywords = {"FileTable", "CHIP_NAME", "missing"};
    if (auto rows = fw.QueryAll("sqlite_master")) {
      for (const auto& row : *rows)
        if (row.size() > 1 && std::holds_alternative<std::string>(row[1]) && keywords.size() < 12)
          keywords.push_back(std::get<std::string>(row[1]));
    }
    for (const auto& k : keywords) {
      fuzz::tolerate_errors([&] { fw.KeyCount(k); });
      fuzz::tolerate_errors([&] { fw.ParamKey(k, 0); });
      fuzz::tolerate_errors([&] { fw.ParamKey(k, 3); });
      fuzz::tolerate_errors([&] {
        if (auto first = fw.ParamAll(k); first && !first->empty()) fw.ParamParam(k, (*first)[0], 0);
      });
      fuzz::tolerate_errors([&] { fw.ParamParam(k, CellValue{1LL}, 1); });
      fw.QueryAll(k);
    }
    fuzz::tolerate_errors([&] { fw.FWBinFileSize(std::nullopt, 4096); });
    fuzz::tolerate_errors([&] { fw.FWBinFileSize(std::string("app.bin")); });
    if (auto files = fw.QueryAll("FileTable")) {
      Bytes buf(4096);
      int n = 0;
      for (const auto& row : *files) {
        if (++n > 4) break;
        if (row.size() > 1 && std::holds_alternative<std::string>(row[1]))
          fuzz::tolerate_errors([&] { fw.ReadFWBinFile(std::get<std::string>(row[1]), 0, 16, buf); });
      }
    }
  });
  fw.CloseFW();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "vrdl-fuzz-package-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  g_dir = tmpl;
  // Files a manifest may name.
  static const std::uint8_t kApp[] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8};
  fs::create_directories(g_dir / "m" / "bin");
  write_file(g_dir / "m" / "bin" / "app.bin", kApp, sizeof kApp);
  write_file(g_dir / "m" / "key.bin", kApp, 3);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ScopedConsoleCapture console;
  const std::uint8_t* body = data + 1;
  const std::size_t body_size = size - 1;
  const std::string package = (g_dir / "input.pkg").string();
  std::error_code ec;
  fs::remove(package, ec);
  switch (data[0] % 3) {
    case 0: {
      const fs::path manifest = g_dir / "m" / "manifest.json";
      write_file(manifest, body, body_size);
      bool built = false;
      fuzz::tolerate_errors([&] {
        tomewell::build_package(manifest, package);
        built = true;
      });
      if (built) query_package(package);
      break;
    }
    case 1:
      if (fuzz::wrap_image(ByteView(body, body_size), "fuzz", {{"app.bin", Bytes(100, 7)}}, package))
        query_package(package);
      break;
    default:
      write_file(package, body, body_size);
      query_package(package);
      break;
  }
  return 0;
}

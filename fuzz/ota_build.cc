// The OTA image of a whole package from outside: the input is a manifest
// with the files it names (package_input.h); the package is built, then
// ParseFW, Prepare_FW_Build and BuildOTA run, the image written through the
// all-or-nothing writer, then SaveOTA writes the file as `vrdl ota` does,
// from its pieces. A vrdl::Error is a documented refusal; anything else is
// a finding, as is an image that differs between two calls or from the
// saved file, or a failed write that leaves a file behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Otamill/firmware_convert.h"
#include "core/console.h"
#include "fuzz_support.h"
#include "package_input.h"
#include "tomewell/package_builder.h"

using namespace vrdl;
namespace fs = std::filesystem;

namespace {

fs::path g_dir;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "ota_build fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz::scratch_folder("vrdl-fuzz-ota");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScopedConsoleCapture console;
  const fuzz::PackageInput input = fuzz::decode_package_input(ByteView(data, size));
  const fs::path package = g_dir / "fw.pkg";
  const fs::path ota = g_dir / "out.ota";
  std::error_code ec;
  fs::remove(ota, ec);
  if (!fuzz::build_fuzzed_package(input, g_dir, package)) return 0;
  FirmwareConvert c(package.string(), fuzz::quiet_logger());
  fuzz::tolerate_errors([&] {
    c.PreparseFW(VRDL_BIN_DIR "/libTomewell.so");
    Bytes first;
    bool written = false;
    try {
      first = c.BuildOTA(ota.string());
      written = true;
    } catch (const Error&) {
      if (fs::exists(ota)) fail("failed build left an output file");
      throw;
    }
    if (written && c.BuildOTA() != first) fail("a second build gave another image");
    if (written) {
      const fs::path saved = g_dir / "saved.ota";
      c.SaveOTA(saved.string());
      std::ifstream in(saved, std::ios::binary);
      const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (bytes != first) fail("the saved file differs from the built image");
    }
  });
  return 0;
}

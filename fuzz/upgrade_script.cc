// The download-script translation on a whole package from outside: the
// input is a manifest with the files it names (package_input.h); the
// package is built, parsed and prepared as an upgrade run does it, then the
// product and the upgrade script are translated into command lists (the
// script text read by the text-only reader). Nothing is sent: no transport
// is set. A vrdl::Error is a documented refusal; anything else is a finding,
// as is a failed translation that leaves a command list behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Upgrade/production.h"
#include "core/console.h"
#include "fuzz_support.h"
#include "package_input.h"
#include "tomewell/package_builder.h"

using namespace vrdl;
namespace fs = std::filesystem;

namespace {

fs::path g_dir;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "upgrade_script fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz::scratch_folder("vrdl-fuzz-upgrade");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScopedConsoleCapture console;
  const fuzz::PackageInput input = fuzz::decode_package_input(ByteView(data, size));
  const fs::path package = g_dir / "fw.pkg";
  if (!fuzz::build_fuzzed_package(input, g_dir, package)) return 0;
  Production p(package.string(), 0, fuzz::quiet_logger());
  fuzz::tolerate_errors([&] {
    p.InitMaker(VRDL_BIN_DIR "/libTomewell.so");
    p.ParseFW();
    fuzz::tolerate_errors([&] { p.Prepare_FW_Build(); });
    for (const char* key : {"PRODUCT_CONFIG", "UPGRADE_CONFIG"}) {
      bool done = false;
      fuzz::tolerate_errors([&] {
        p.VrdlScriptParse(key);
        done = true;
      });
      if (!done && !p.vrdl_cmd_list.empty()) fail("failed translation left a command list");
    }
  });
  p.close();
  return 0;
}

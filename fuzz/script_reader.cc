// The download-script reader on arbitrary text: PreparseConfig, then the
// parameter parsing of every line on a session that has no device.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/console.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/vrdl_update.h"
#include "fuzz_support.h"

using namespace vrdl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A text that names an existing file is read from that file; the fuzzer's
  // inputs are scripts, so such texts are passed over.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  if (text.find('\0') != std::string::npos || std::filesystem::exists(text, ec)) return 0;

  ScopedConsoleCapture console;
  static Flashtalk* session = [] {
    auto* s = new Flashtalk(fuzz::quiet_logger());
    s->loop_hint = [](std::string_view) {};
    return s;
  }();
  VrdlCmdList lines;
  fuzz::tolerate_errors([&] { lines = PreparseConfig(text); });
  for (const CmdLine& line : lines) fuzz::tolerate_errors([&] { session->CMD_Para_Parse(line); });
  return 0;
}

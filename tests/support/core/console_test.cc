// The console sink: every line leaves it printable, whoever composed it.
#include "core/console.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vrdl {
namespace {

TEST(ConsolePrint, EveryLineGoesOutWithItsControlBytesEscaped) {
  ScopedConsoleCapture console;
  console_print("LoadFW: VRFWPKG1:de\x1b[2Jmo\x07\x7f\x9b" "0m");
  console_print("\twhile executing\n\t\"x\"");
  EXPECT_EQ(console.text(), R"(LoadFW: VRFWPKG1:de\x1b[2Jmo\x07\x7f\x9b0m)" "\n\twhile executing\n\t\"x\"\n");
}

TEST(ConsolePrint, TheProcessesStandardOutputGetsTheEscapedLine) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  console_print("File pa\x1b[31mram.bin NOT exist!");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File pa\\x1b[31mram.bin NOT exist!\n");
}

}  // namespace
}  // namespace vrdl

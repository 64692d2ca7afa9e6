// The vrdl program's command line as an operator meets it: a command line it
// cannot use exits 64 with one line on standard error; --version.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "packkit/packkit.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
 protected:
  packkit::RunResult vrdl(const std::vector<std::string>& args) {
    return packkit::run_program(packkit::bin_path("vrdl"), args, dir_.path());
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  testkit::TempDir dir_;
};

TEST_F(CliTest, UsageErrorsExit64WithOneLineNamingTheFault) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      // The unknown option wins over the option it was meant to be.
      {{"upgrade", "demo.pkg", "--prot", "X"}, "vrdl upgrade: unknown option '--prot' (see 'vrdl upgrade --help')"},
      {{"check-size", "demo.pkg", "--log=x", "--bad=3"},
       "vrdl check-size: unknown option '--bad' (see 'vrdl check-size --help')"},
      {{"--frob"}, "vrdl: unknown option '--frob' (see 'vrdl --help')"},
      {{"upgrdae", "demo.pkg", "--port", "X"},
       "vrdl: unknown subcommand 'upgrdae'; did you mean 'upgrade'? (see 'vrdl --help')"},
      {{"soak", "foo"}, "vrdl soak: unknown subcommand 'foo' (see 'vrdl soak --help')"},
      {{"soak", "lnik", "--port", "X"},
       "vrdl soak: unknown subcommand 'lnik'; did you mean 'link'? (see 'vrdl soak --help')"},
      {{"soak"}, "vrdl soak: a subcommand is required: link or session (see 'vrdl soak --help')"},
      {{"upgrade", "demo.pkg", "--port", "X", "more"},
       "vrdl upgrade: unexpected argument 'more' (see 'vrdl upgrade --help')"},
      {{"upgrade", "--port", "X"}, "vrdl upgrade: PACKAGE is required (see 'vrdl upgrade --help')"},
      {{"card", "demo.pkg"}, "vrdl card: --disk is required (see 'vrdl card --help')"},
      {{"upgrade", "demo.pkg", "--port"}, "vrdl upgrade: --port needs a value (see 'vrdl upgrade --help')"},
      {{"soak", "link", "--port", "X", "--cycles", "0"},
       "vrdl soak link: --cycles must be at least 1 (see 'vrdl soak link --help')"},
      {{"soak", "link", "--port", "X", "--cycles", std::string(300, '9')},
       "vrdl soak link: --cycles must be at most 2147483647 (see 'vrdl soak link --help')"},
      {{"soak", "link", "--port", "X", "--cycles", "2x"},
       "vrdl soak link: --cycles: '2x' is not a whole number (see 'vrdl soak link --help')"},
      {{"soak", "session", "--port", "X", "--address", "0x100000000"},
       "vrdl soak session: --address must be at most 0xFFFFFFFF (see 'vrdl soak session --help')"},
      {{"upgrade", "demo.pkg", "--port", "X", "--device-index", "-1"},
       "vrdl upgrade: --device-index must be at least 0 (see 'vrdl upgrade --help')"},
      {{"upgrade", "demo.pkg", "--port", "X", "--usb-id", "12345:1"},
       "vrdl upgrade: --usb-id 12345:1: expected VID:PID in hexadecimal (such as 1d6b:0104) (see 'vrdl upgrade "
       "--help')"},
      // An argument's bytes reach the terminal escaped.
      {{"soak", "\x1b[2J"}, "vrdl soak: unknown subcommand '\\x1b[2J' (see 'vrdl soak --help')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = vrdl(c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, NoArgumentsPrintTheUsageOnStandardErrorAndHelpAndVersionExitZero) {
  const auto bare = vrdl({});
  EXPECT_EQ(bare.status, 64);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Usage: vrdl"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("64: the command line cannot be used"), std::string::npos) << bare.err;

  const auto help = vrdl({"upgrade", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--device-index"), std::string::npos) << help.out;

  const auto version = vrdl({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_TRUE(std::regex_match(version.out, std::regex("vrdl " VRDL_PROJECT_VERSION "( \\(revision [^ ()]+\\))?\n")))
      << version.out;
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace vrdl

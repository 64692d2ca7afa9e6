// The vrdl program's command line as an operator meets it: a command line it
// cannot use exits 64 with one line on standard error; --version; the last
// line on standard output of every subcommand's failed run; a file given as
// a download script that is not one; a message two layers report in turn,
// shown once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/process.h"
#include "ota_package.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"
#include "volkit/volkit.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The last line of `text` without its line end.
std::string last_line(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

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
  EXPECT_EQ(version.err, "");
}

// A build from a git checkout names the commit its sources are at now (a
// commit after the configure included); one from elsewhere names none.
TEST_F(CliTest, VersionNamesTheRevisionOfTheCheckoutItWasBuiltFrom) {
  const auto git = packkit::run_program(
      "/bin/sh", {"-c", "command -v git >/dev/null || exit 0; git -C \"$0\" describe --always 2>/dev/null || true",
                  VRDL_TEST_SRC_DIR},
      dir_.path());
  ASSERT_EQ(git.status, 0) << git.err;
  std::string revision = git.out;
  if (!revision.empty() && revision.back() == '\n') revision.pop_back();
  const auto version = vrdl({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  if (revision.empty()) {
    EXPECT_EQ(version.out, "vrdl " VRDL_PROJECT_VERSION "\n");
  } else {
    // Files changed since the last commit add "-dirty".
    const std::string line = "vrdl " VRDL_PROJECT_VERSION " (revision " + revision;
    EXPECT_TRUE(version.out == line + ")\n" || version.out == line + "-dirty)\n")
        << version.out << "(the sources are at " << revision << ": was vrdl built after the last commit?)";
  }
}

// Each subcommand's failed run ends with one line on standard output that
// says why: the code's text, else the failure's own.
TEST_F(CliTest, EveryFailedRunEndsWithALineThatSaysWhy) {
  const fs::path pkg = testpkg::build_package(dir_ / "pkg", otatest::golden_parts());
  testkit::write_text(dir_ / "ok.vrdl", "sinit\n");
  volkit::make_sparse_image(dir_ / "card.img", 131072 + 61440);
  devsim::DevsimProcess device({});
  const std::string no_log = path("nonexistent/dir/run.log");
  const std::string missing_port = path("no-such-port");
  // The port's failure with the system's reason after it.
  const std::string no_such_port =
      "COM PORT OCCUPIED: Cannot open serial port " + missing_port + ": No such file or directory (code 6)";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string last;  // the whole last line, or with a trailing "*" its start
  };
  const std::vector<Case> cases = {
      {{"upgrade", "x.pkg", "--port", device.path()},
       1,
       "upgrade FAILED: Firmware (x.pkg) not exsit! (code 1)"},
      {{"upgrade", pkg.string(), "--port", device.path(), "--log", no_log}, 1, "upgrade FAILED: *"},
      {{"upgrade", pkg.string(), "--port", missing_port}, 6, "upgrade FAILED: " + no_such_port},
      // The package is the fault, not the port that was never opened.
      {{"upgrade", "x.pkg", "--port", missing_port},
       1,
       "upgrade FAILED: Firmware (x.pkg) not exsit! (code 1)"},
      {{"upgrade", dir_.path().string(), "--port", missing_port},
       1,
       "upgrade FAILED: Firmware (" + dir_.path().string() + ") not exsit! (code 1)"},
      {{"download", "none.vrdl", "--port", missing_port},
       1,
       "download FAILED: download script none.vrdl does not exist or is not a file (code 1)"},
      {{"download", "ok.vrdl", "--port", missing_port, "--log", no_log}, 1, "download FAILED: *"},
      {{"check-size", "x.pkg"}, 2, "check-size FAILED: OPERATION FAIL (code 2)"},
      {{"card", "x.pkg", "--disk", "card.img"},
       1,
       "card FAILED: firmware package x.pkg does not exist or is not a file (code 1)"},
      {{"recover", pkg.string(), "none.bin", "out.bin"},
       1,
       "recover FAILED: input none.bin does not exist or is not a file (code 1)"},
      {{"soak", "link", "--port", missing_port, "--log", no_log}, 1, "soak link FAILED: *"},
      {{"soak", "session", "--port", missing_port}, 6, "soak session FAILED: " + no_such_port},
      {{"ota", "x.pkg", "out.ota"}, 1, "ota FAILED: Firmware (x.pkg) not exsit! (code 1)"},
      {{"ota", pkg.string(), "out.ota", "--log", no_log}, 1, "ota FAILED: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto r = vrdl(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string last = last_line(r.out);
    if (c.last.back() == '*') {
      // The reason is the log folder's: it names the folder.
      EXPECT_EQ(last.rfind(c.last.substr(0, c.last.size() - 1), 0), 0u) << r.out;
      EXPECT_NE(last.find("nonexistent/dir"), std::string::npos) << r.out;
      EXPECT_TRUE(last.ends_with(" (code 1)")) << r.out;
    } else {
      EXPECT_EQ(last, c.last) << r.out << r.err;
    }
  }
  // Nothing was opened as the log.
  EXPECT_FALSE(fs::exists(dir_ / "nonexistent"));
}

TEST_F(CliTest, RecoverFromAPackageThatHoldsNoSuchFileSaysSo) {
  const fs::path pkg = testpkg::build_package(dir_ / "pkg", testpkg::full_package());
  const auto r = vrdl({"recover", pkg.string(), "absent.bin", "out.bin", "--from-package", "--script-lib",
                       packkit::tomewell_path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.out), "recover FAILED: the package " + pkg.string() + " holds no file absent.bin (code 1)")
      << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
}

// A card too small: the card writer's error reaches the operator once, the
// log file keeps both records.
TEST_F(CliTest, AMessageRepeatedAtOnceIsShownOnceAndLoggedEveryTime) {
  const fs::path pkg = testpkg::build_package(dir_ / "pkg", otatest::golden_parts());
  volkit::make_sparse_image(dir_ / "small.img", 131072 + 61440 - 1);
  const auto r = vrdl({"card", pkg.string(), "--disk", "small.img", "--log", "card.log"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(count(r.out, "error: diskCap is < 64M\n"), 1u) << r.out;
  EXPECT_EQ(count(testkit::read_text(dir_ / "card.log"), "error: diskCap is < 64M"), 2u);
  EXPECT_EQ(last_line(r.out), "card FAILED: diskCap is < 64M (code 1)") << r.out;
}

class ScriptCheckTest : public CliTest {
 protected:
  // Runs the script on a port that does not exist: had the host opened it,
  // the run would end with code 6.
  packkit::RunResult download(const std::string& name) { return vrdl({"download", name, "--port", path("no-port")}); }
  // The result is the last line, ending with its code, as scripts read it.
  static constexpr const char* kRefused = "the device was not touched\ndownload FAILED: OPERATION FAIL (code 2)\n";
};

TEST_F(ScriptCheckTest, AFileThatIsNotTextIsRefusedInOneLine) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a NUL byte", std::string("sinit\nsinit\nsi\0nit\n", 19), "line 3 holds the byte 0x00"},
      // CR LF and a lone CR end lines as the script reader counts them;
      // tabs are text.
      {"an escape byte", "sinit\r\n\tsinit\rsinit\r\n\x1b[2J\n", "line 4 holds the byte 0x1b"},
      {"a DEL byte", "sinit\n\x7f", "line 2 holds the byte 0x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_text(dir_ / "bad.vrdl", c.bytes);
    const auto r = download("bad.vrdl");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "download script bad.vrdl is not a text file: " + c.line + "\n" + kRefused);
  }

  // A firmware package named by mistake.
  const fs::path pkg = testpkg::build_package(dir_ / "pkg", otatest::golden_parts());
  const auto r = download(pkg.string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "download script " + pkg.string() + " is not a text file: line 1 holds the byte 0x00\n" + kRefused);
}

TEST_F(ScriptCheckTest, FaultsTheOperatorCouldNotSeeAreNamedWithTheirLine) {
  testkit::write_bytes(dir_ / "img.bin", Bytes(16, 0x5A));
  struct Case {
    const char* what;
    std::string script;
    std::string fault;
  };
  const std::vector<Case> cases = {
      // The data would land 3 bytes early, over the bytes before it.
      {"a start the write would round down", "sinit\nswrite 0x2003 0 img.bin\n",
       "line 2: swrite: start_addr 0x2003 is not word-aligned: the command would start at 0x2000"},
      {"a byte order mark after the start",
       "\xEF\xBB\xBFsinit\n\xEF\xBB\xBF"
       "disconnect\n",
       "line 2: unknown command <byte order mark>disconnect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_text(dir_ / "s.vrdl", c.script);
    const auto r = download("s.vrdl");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, c.fault + "\n" + kRefused);
  }
}

TEST_F(ScriptCheckTest, AtMostTwentyFaultsAreListedAndNoneCarriesAnUnprintableByte) {
  std::string script;
  // Bytes that are not valid UTF-8, and a C1 control character (CSI).
  for (int i = 0; i < 23; ++i) script += i % 2 ? "bogus\xff\xfe\n" : "\xc2\x9b" "0m\n";
  testkit::write_text(dir_ / "faulty.vrdl", script);
  const auto r = download("faulty.vrdl");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(count(r.out, "\nline "), 19u) << r.out;
  EXPECT_EQ(r.out.rfind("line 1: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("line 20: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("line 21: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n... and 3 more\n" + std::string(kRefused)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 2: unknown command bogus\\xff\\xfe\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\xc2\\x9b0m"), std::string::npos) << r.out;
  for (unsigned char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

}  // namespace
}  // namespace vrdl

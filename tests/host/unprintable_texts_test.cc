// Package texts that hold terminal commands, through vrdl check-size, ota,
// card, recover and upgrade (on vrdl-devsim over a pseudo-terminal) and
// vrdl-pack list: the package's label, its inner file names and its product
// script hold ESC, CSI (as a lone byte and as UTF-8), BEL and DEL. Nothing
// the programs write, on standard output, standard error or in the log,
// holds a control byte other than tab, CR and LF, nor DEL, a C1 control or
// invalid UTF-8; the texts are still shown, escaped. On a terminal the
// progress bar's own escapes are the only ones. vrdl-pack's refusal of an
// argument, and the host's warning naming a library, quote it escaped too.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/printable.h"
#include "core/utf8.h"
#include "devsim/process.h"
#include "ota_package.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "volkit/volkit.h"
#include "five_commands.h"
#include "testkit/shell.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testpkg::PackageParts;

// ESC with a colour, CSI (U+009B), BEL, DEL: what a name in the package's
// manifest (JSON, so valid UTF-8) can hold.
const std::string kCommands = "\x1b[31m\xc2\x9b" "0m\x07\x7f";
// How printable text shows them.
const std::string kShown = R"(\x1b[31m\xc2\x9b0m\x07\x7f)";
// CSI as a lone byte as well: what an inner file (the script) can hold.
const std::string kScriptCommands = kCommands + "\x9b" "2J";
const std::string kScriptShown = kShown + R"(\x9b2J)";

// A line feed as well: the label is one line wherever it is shown.
const std::string kLabel = "lab" + kCommands + "\nel µ";
const std::string kMember = "pa" + kCommands + "ram.bin";
const std::string kScriptMember = "pa" + kScriptCommands + "ram.bin";

using testkit::quote;

// Where `text` holds a byte that must not reach a terminal: the offset and
// what is there, or none.
std::optional<std::string> unprintable_at(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    const std::optional<char32_t> cp = c >= 0x80 ? next_code_point(text, end) : std::nullopt;
    if (!cp || *cp < 0xA0)
      return fmt::format("byte 0x{:02x} at {} after \"{}\"", c, i, text.substr(i < 40 ? 0 : i - 40, i < 40 ? i : 40));
    i = end;
  }
  return std::nullopt;
}

void expect_printable(const std::string& where, const std::string& text) {
  const std::optional<std::string> bad = unprintable_at(text);
  EXPECT_FALSE(bad) << where << ": " << bad.value_or("");
}

using hosttest::golden_package;

struct Hostile {
  const char* name;
  std::function<void(PackageParts&)> edit;  // none: the file is no package
  std::string file = "fw.pkg";
  bool listed_name = false;  // the package holds an inner file named kMember
};

std::vector<Hostile> hostile_packages() {
  return {
      {"label and an inner file's name",
       [](PackageParts& p) {
         p.manifest["label"] = kLabel;
         p.inner_file(kMember, testpkg::pattern(64, 1));
       },
       "fw.pkg", true},
      // The product script writes a file that the package does not hold, by
      // a name full of commands, after a comment full of them.
      {"product script",
       [](PackageParts& p) {
         std::string script = testpkg::kProductScript;
         script.replace(script.find("app.bin"), 7, kScriptMember);
         p.inner_file(testpkg::kProductScriptName, to_bytes("// " + kScriptCommands + "\n" + script));
       }},
      // Every refusal names the file.
      {"a file that is no package, by a name full of commands", {}, "fw" + kScriptCommands + ".pkg"},
  };
}

class UnprintableTextsTest : public ::testing::Test {
 protected:
  // Runs `args` with the log in `log`; what standard output and standard
  // error received, and the log.
  struct Outputs {
    int status;
    std::string out, err, log;
  };
  Outputs run(const std::string& program, const std::string& args, const fs::path& log) {
    const fs::path err = dir_ / "stderr.txt";
    const volkit::RunResult r = volkit::run(quote(std::string(VRDL_BIN_DIR) + "/" + program) + " " + args +
                                            " </dev/null 2>" + quote(err));
    Outputs o{r.status, r.output, testkit::read_text(err), ""};
    if (fs::exists(log)) o.log = testkit::read_text(log);
    return o;
  }

  // Runs `args` on a pseudo-terminal that is its standard output and
  // standard error; what the terminal received once the program ended
  // (none when it did not end in time).
  std::optional<std::string> on_terminal(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(VRDL_BIN_DIR) + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::ProcessOptions options;
    options.columns = 100;
    testkit::Process p(argv, options);
    if (p.finish(60) == -1) return std::nullopt;
    return p.out();
  }

  testkit::TempDir dir_;
};

TEST_F(UnprintableTextsTest, NoCommandReachesStandardOutputStandardErrorOrTheLog) {
  constexpr std::int64_t kCardSectors = 131072 + 61440;
  testkit::write_bytes(dir_ / "image.bin", testpkg::pattern(20000, 5));
  int n = 0;
  for (const Hostile& h : hostile_packages()) {
    SCOPED_TRACE(h.name);
    const fs::path folder = dir_ / ("case" + std::to_string(++n));
    fs::path pkg = folder / "pkg" / h.file;
    if (h.edit) {
      PackageParts parts = golden_package();
      h.edit(parts);
      pkg = testpkg::build_package(folder / "pkg", parts, h.file);
    } else {
      fs::create_directories(pkg.parent_path());
      testkit::write_bytes(pkg, testpkg::pattern(4096, 2));
    }
    const fs::path card = folder / "card.img";
    volkit::make_sparse_image(card, kCardSectors);
    devsim::DevsimProcess device({"--chip-type", "18", "--rom-version", "B", "--exit-after-disconnect"});
    for (const hosttest::PackageCommand& c :
         hosttest::five_commands(pkg, folder, card, dir_ / "image.bin", device.path())) {
      SCOPED_TRACE(c.name);
      const fs::path log = folder / (std::string(c.name) + ".log");
      const Outputs o = run("vrdl", c.args + " --log " + quote(log), log);
      expect_printable("standard output", o.out);
      expect_printable("standard error", o.err);
      expect_printable("the log", o.log);
      const std::string all = o.out + o.err + o.log;
      // The texts are shown, escaped: the label on every LoadFW line, the
      // missing file's name in the upgrade's refusal.
      if (h.listed_name) {
        EXPECT_NE(o.out.find("LoadFW: VRFWPKG1:lab" + kShown + R"(\x0a)" "el µ\n"), std::string::npos) << o.out;
      }
      if (!h.edit) {
        EXPECT_NE(all.find("fw" + kScriptShown + ".pkg"), std::string::npos) << all;
      } else if (!h.listed_name && std::string(c.name) == "upgrade") {
        EXPECT_NE(all.find("pa" + kScriptShown + "ram.bin"), std::string::npos) << all;
      }
    }
    device.terminate();

    const Outputs list = run("vrdl-pack", "list " + quote(pkg), {});
    EXPECT_EQ(list.status, h.edit ? 0 : 1) << list.err;
    expect_printable("vrdl-pack list", list.out + list.err);
    if (!h.edit) {
      EXPECT_NE(list.err.find("fw" + kScriptShown + ".pkg"), std::string::npos) << list.err;
    }
    if (h.listed_name) {
      EXPECT_NE(list.out.find("label\tlab" + kShown + R"(\x0a)" "el µ\n"), std::string::npos) << list.out;
      EXPECT_NE(list.out.find("file\tpa" + kShown + "ram.bin\t64\n"), std::string::npos) << list.out;
    }
  }
}

TEST_F(UnprintableTextsTest, VrdlPackQuotesARefusedArgumentPrintable) {
  const Outputs o = run("vrdl-pack", "list fw.pkg " + quote("x" + kScriptCommands), {});
  EXPECT_EQ(o.status, 2);
  expect_printable("vrdl-pack", o.out + o.err);
  EXPECT_NE(o.err.find("x" + kScriptShown + "\n"), std::string::npos) << o.err;
}

// The host's own warning names the tool folder as the operator gave it.
TEST_F(UnprintableTextsTest, TheUsbFilterWarningNamesItsLibraryPrintable) {
  const fs::path tools = dir_ / ("tools" + kScriptCommands);
  fs::create_directories(tools);
  fs::copy_file(std::string(VRDL_BIN_DIR) + "/libTomewell.so", tools / "libTomewell.so");
  // A library without the filter setter in the USB access library's place.
  fs::copy_file(std::string(VRDL_BIN_DIR) + "/libnumassist.so", tools / "libPortbridge.so");
  const Outputs o = run("vrdl", "upgrade fw.pkg --port /dev/null/none --usb-id 1d6b:0104 --script-lib " +
                                    quote(tools / "libTomewell.so"),
                        {});
  EXPECT_NE(o.status, 0);
  expect_printable("standard output", o.out);
  expect_printable("standard error", o.err);
  EXPECT_NE(o.err.find("vrdl: warning: " + (dir_ / "tools").string() + kScriptShown +
                       "/libPortbridge.so has no USB device filter"),
            std::string::npos)
      << o.err;
}

TEST_F(UnprintableTextsTest, OnATerminalTheBarsOwnEscapesAreTheOnlyOnes) {
  PackageParts parts = golden_package();
  hostile_packages().front().edit(parts);
  const fs::path pkg = testpkg::build_package(dir_ / "pkg", parts);
  devsim::DevsimProcess device({"--chip-type", "18", "--rom-version", "B", "--exit-after-disconnect"});
  const std::optional<std::string> shown =
      on_terminal("vrdl", {"upgrade", pkg.string(), "--port", device.path(), "--log", (dir_ / "run.log").string()});
  ASSERT_TRUE(shown) << "vrdl upgrade did not end";
  EXPECT_NE(shown->find("LoadFW: VRFWPKG1:lab" + kShown + R"(\x0a)" "el µ\r\n"), std::string::npos)
      << printable_lines(*shown);
  // The bar clears its line before each redraw; with those taken out no
  // command is left.
  const std::string clear = "\r\x1b[K";
  std::string rest;
  int redraws = 0;
  for (std::size_t at = 0;;) {
    const std::size_t next = shown->find(clear, at);
    rest += shown->substr(at, next - at);
    if (next == std::string::npos) break;
    ++redraws;
    at = next + clear.size();
  }
  EXPECT_GT(redraws, 0) << "no bar was drawn";
  expect_printable("the terminal", rest);
  expect_printable("the log", testkit::read_text(dir_ / "run.log"));
}

}  // namespace
}  // namespace vrdl

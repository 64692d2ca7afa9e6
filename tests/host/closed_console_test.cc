// A run whose console goes away: vrdl's standard output and error are a pipe
// whose reader has ended before the run starts. The run goes on to its end:
// the device or the output is what a run with a console leaves, the status
// is the job's, and the log keeps its records.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devsim/process.h"
#include "ota_package.h"
#include "package_fixture.h"
#include "testkit/bytes.h"
#include "testkit/process.h"
#include "volkit/volkit.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using hosttest::bin;

constexpr std::int64_t kCardSectors = 131072 + 61440;

// How the program ended: as testkit::Process::finish gives it.
struct Ending {
  int status = -1;
  std::string out;  // with a console only: its standard output and error
};

// Runs vrdl with `args` in `cwd`. With `console`, its standard output and
// error go to a file of the folder; without, to a pipe that has no reader.
// The child starts with SIGPIPE's default action, as from a shell.
Ending run_vrdl(const std::vector<std::string>& args, const fs::path& cwd, bool console) {
  testkit::ProcessOptions options;
  options.cwd = cwd;
  options.default_signals = {SIGPIPE};
  const fs::path out_file = cwd / "console.txt";
  if (console)
    options.out_file = out_file;
  else
    options.out_unread = true;
  std::vector<std::string> argv{bin("vrdl")};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::Process p(argv, options);
  Ending e{p.finish(300), ""};
  if (console) e.out = testkit::read_text(out_file);
  return e;
}

class ClosedConsoleTest : public hosttest::PackageFolderTest {};

// Each command runs twice, with its console and without: the device's
// storage (or the card) is the same, and both end 0.
TEST_F(ClosedConsoleTest, AConsoleWithoutAReaderLeavesTheDeviceOrOutputWholeAndStatusZero) {
  const fs::path pkg = build();
  testkit::write_bytes(dir_ / "image.bin", testkit::pattern(150000, 7));
  testkit::write_text(dir_ / "image.vrdl",
                      "sinit\nserase 0 0x40000 0\nswrite 0 0 image.bin\nverify_fw\ndisconnect\n");
  const fs::path card_pkg = testpkg::build_package(dir_ / "card-pkg", otatest::golden_parts());
  const fs::path card = dir_ / "card.img";
  const fs::path log = dir_ / "run.log";

  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> device;  // vrdl-devsim's arguments; none: no device
    std::function<std::vector<std::string>(const std::string& port)> args;
    fs::path result;     // what the run leaves: the device's storage dump, or the card
    const char* logged;  // a record the log keeps
  };
  const std::string dump = dump_path();
  const std::vector<Case> cases = {
      {"upgrade",
       std::vector<std::string>{"--chip-type", hosttest::kChip, "--rom-version", hosttest::kRom, "--dump",
                                dump, "--exit-after-disconnect"},
       [&](const std::string& port) {
         return std::vector<std::string>{"upgrade", pkg.string(), "--port", port, "--log", log.string()};
       },
       dump, "DOWNLOAD FINISH!"},
      {"download", std::vector<std::string>{"--dump", dump, "--exit-after-disconnect"},
       [&](const std::string& port) {
         return std::vector<std::string>{"download", "image.vrdl", "--port", port, "--log", log.string()};
       },
       dump, nullptr},
      {"card", std::nullopt,
       [&](const std::string&) {
         return std::vector<std::string>{"card",        card_pkg.string(), "--disk",
                                         card.string(), "--log",           log.string()};
       },
       card, "Close disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Bytes> reference;
    for (const bool console : {true, false}) {
      SCOPED_TRACE(console ? "with a console" : "without");
      fs::remove(c.result);
      fs::remove(log);
      if (!c.device) volkit::make_sparse_image(card, kCardSectors);
      std::optional<devsim::DevsimProcess> device;
      if (c.device) device.emplace(*c.device);
      const Ending e = run_vrdl(c.args(device ? device->path() : ""), dir_.path(), console);
      EXPECT_EQ(e.status, 0) << e.out;
      if (device) {
        ASSERT_EQ(device->wait(20), std::optional<int>(0));
      }
      const Bytes left = testkit::read_bytes(c.result);
      ASSERT_FALSE(left.empty());
      if (!reference)
        reference = left;
      else
        EXPECT_TRUE(left == *reference) << "differs from the run with a console";
      if (c.logged) {
        EXPECT_NE(testkit::read_text(log).find(c.logged), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace vrdl

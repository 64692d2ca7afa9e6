// A file beside the package that takes the place of one of its own, for the
// commands that turn a package into an output (ota, card, recover): the
// operator is told once on standard output, and the log holds one record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ota_package.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"
#include "volkit/volkit.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kCardSectors = 131072 + 61440;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(BesidePackage, EachCommandNamesTheFileOnceOnItsConsoleAndOnceInItsLog) {
  testkit::TempDir dir;
  testpkg::PackageParts parts = otatest::golden_parts();
  parts.table("RECOVERY_IM", testpkg::json::array({testpkg::json::array({"app.bin"})}));
  parts.table("FW_COMPRESS", testpkg::json::array({testpkg::json::array({"ZLIB", 100, 0, 16384, "YES"})}));
  const fs::path pkg = testpkg::build_package(dir / "pkg", parts);
  testpkg::write_override(pkg.parent_path(), "some/old/app.bin", testkit::pattern(2000, 5));
  const std::string notice = "app.bin: taken from some/old/app.bin beside the package";
  const fs::path card = dir / "card.img";
  volkit::make_sparse_image(card, kCardSectors);
  const std::string lib = packkit::tomewell_path();

  struct Case {
    const char* what;
    std::vector<std::string> args;  // --log follows
  };
  const std::vector<Case> cases = {
      {"ota", {"ota", pkg.string(), (dir / "fw.ota").string()}},
      {"card", {"card", pkg.string(), "--disk", card.string()}},
      {"recover", {"recover", pkg.string(), "app.bin", (dir / "rec.bin").string(), "--from-package"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path log = dir / (std::string(c.what) + ".log");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--script-lib", lib, "--log", log.string()});
    const packkit::RunResult r = packkit::run_program(packkit::bin_path("vrdl"), args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, notice + "\n"), 1u) << r.out;
    EXPECT_EQ(count(r.err, notice), 1u) << "one warning record\n" << r.err;
    const std::string logged = testkit::read_text(log);
    EXPECT_EQ(count(logged, notice), 1u) << logged;
  }
}

}  // namespace
}  // namespace vrdl

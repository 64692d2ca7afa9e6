// The vrdl program's card subcommand end to end: a package onto a sparse
// image through the real libraries, the operator's messages and progress,
// the exit status, and the inputs it refuses before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ota_package.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "volkit/volkit.h"
#include "testkit/shell.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using volkit::kSector;

// 192512 sectors, the smallest card these tests see accepted: one sector fewer is refused with
// "diskCap is < 64M".
constexpr std::int64_t kCardSectors = 131072 + 61440;

using testkit::quote;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Each test gets its own fixture, and so a newly built package and a card image with no data in
// it. The tests that expect nothing to be written depend on that empty start.
class CardCommandTest : public ::testing::Test {
 protected:
  CardCommandTest() {
    package_ = testpkg::build_package(dir_ / "pkg", otatest::golden_parts());
    card_ = dir_ / "card.img";
    volkit::make_sparse_image(card_, kCardSectors);
  }
  // Standard input comes from /dev/null, so a run that tried to read an answer would meet end of
  // file instead of waiting.
  volkit::RunResult vrdl_card(const std::string& args) {
    return volkit::run(std::string(VRDL_BIN_DIR) + "/vrdl card " + args + " </dev/null");
  }

  testkit::TempDir dir_;
  fs::path package_;
  fs::path card_;
};

// Checks the card against a second route to the same bytes: the ota subcommand turns the same
// package into a file, and the card must hold that file's content from sector 128 on.
TEST_F(CardCommandTest, WritesTheCardAndTellsTheOperator) {
  fs::path log = dir_ / "card.log";
  volkit::RunResult r =
      vrdl_card(quote(package_.string()) + " --disk " + quote(card_.string()) + " --log " + quote(log.string()));
  EXPECT_EQ(r.status, 0) << r.output;
  // Each expected piece spans two lines where progress is involved, so the percentage must follow
  // its message directly.
  for (const char* line : {"Opening disk\n", "Writing file\nprogress: 50%\n", "Close disk\nprogress: 100%\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  EXPECT_EQ(count(r.output, "Close disk"), 1u) << "the log file's lines reached the console too\n" << r.output;
  EXPECT_NE(testkit::read_text(log).find("Close disk"), std::string::npos);

  fs::path ota = dir_ / "fw.ota";
  volkit::RunResult made =
      volkit::run(std::string(VRDL_BIN_DIR) + "/vrdl ota " + quote(package_.string()) + " " + quote(ota.string()));
  ASSERT_EQ(made.status, 0) << made.output;
  Bytes expected = testkit::read_bytes(ota);
  ASSERT_FALSE(expected.empty());
  // The division drops a remainder, so an OTA file that is not a whole number of sectors would
  // compare unequal and fail here.
  EXPECT_EQ(volkit::read_sectors(card_, 128, static_cast<std::int64_t>(expected.size()) / kSector), expected);
  // Byte 510 of the first sector is where the boot signature 55 AA of a master boot record begins.
  EXPECT_EQ(volkit::read_sectors(card_, 0, 1)[510], 0x55);
  // The image must keep its length: writing may fill the sparse file but not extend or cut it.
  EXPECT_EQ(fs::file_size(card_), static_cast<std::uintmax_t>(kCardSectors * kSector));
}

TEST_F(CardCommandTest, ARefusedCardEndsWithStatusOneAndTheReasonShownOnce) {
  fs::path small = dir_ / "small.img";
  volkit::make_sparse_image(small, kCardSectors - 1);
  volkit::RunResult r = vrdl_card(quote(package_.string()) + " --disk " + quote(small.string()));
  EXPECT_EQ(r.status, 1) << r.output;
  // The library reports it twice in a row; the operator sees it once.
  EXPECT_EQ(count(r.output, "error: diskCap is < 64M\n"), 1u) << r.output;
  EXPECT_NE(r.output.find("Write fail: diskCap is < 64M"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("card FAILED: diskCap is < 64M (code 1)\n"), std::string::npos) << r.output;
  // A sparse file gains a data extent once something is written to it, so an empty list shows the
  // refusal came before the first write.
  EXPECT_TRUE(volkit::data_extents(small).empty());
}

TEST_F(CardCommandTest, InputsItCannotUseAreRefusedBeforeAnythingIsWritten) {
  fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pkg = quote(package_.string()), disk = quote(card_.string());
  const std::string missing = (dir_ / "missing").string();
  const std::string tomewell = packkit::tomewell_path();
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {quote(missing) + " --disk " + disk,
       "card FAILED: firmware package " + missing + " does not exist or is not a file"},
      {pkg + " --disk " + quote(missing), "card FAILED: disk " + missing + " does not exist"},
      {pkg + " --disk " + quote(folder.string()),
       "card FAILED: disk " + folder.string() + " is a directory, neither an image file nor a block device"},
      {pkg + " --disk " + quote(fifo.string()),
       "card FAILED: disk " + fifo.string() + " is a FIFO, neither an image file nor a block device"},
      {pkg + " --disk " + disk + " --card-lib " + quote(missing),
       "card FAILED: card writer library " + missing + " cannot be loaded"},
      {pkg + " --disk " + disk + " --card-lib " + quote(tomewell),
       "card FAILED: card writer library " + tomewell + " has no Volforge_SetDisk or Volforge_SetSink"},
      {pkg + " --disk " + disk + " --script-lib " + quote(missing), "Write fail: "},
      {pkg, "--disk is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    volkit::RunResult r = vrdl_card(c.args);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_TRUE(volkit::data_extents(card_).empty()) << "the card was written";
  }
}

// An image file that another card job holds (its lock taken here, as that
// job's open of it takes it) is refused, as an exclusively opened block
// device is; once it is free, the card is written.
TEST_F(CardCommandTest, AnImageThatAnotherJobHoldsIsRefused) {
  const std::string args = quote(package_.string()) + " --disk " + quote(card_.string());
  {
    const int held = ::open(card_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const volkit::RunResult r = vrdl_card(args);
    ::close(held);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("cannot open disk " + card_.string() + ": it is locked by another card job"),
              std::string::npos)
        << r.output;
    // The last line names the lock, not only the failed open.
    EXPECT_NE(r.output.find("card FAILED: Failed to open the disk: cannot open disk " + card_.string() +
                            ": it is locked by another card job (code 1)\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(volkit::data_extents(card_).empty()) << "the card was written";
  }
  const volkit::RunResult r = vrdl_card(args);
  EXPECT_EQ(r.status, 0) << r.output;
}

// A package that cannot be prepared for a card ends with its reason on the
// last line and that reason's code where the codes table has one; a --log
// file holds the job's record of it.
TEST_F(CardCommandTest, APackageThatCannotBePreparedEndsWithItsReasonAndCode) {
  struct Case {
    const char* what;
    std::function<void(testpkg::PackageParts&)> edit;
    int status;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"too big for its partition",
       [](testpkg::PackageParts& p) { p.inner_file(testpkg::kAppName, testpkg::pattern(0x30000, 1)); }, 11,
       "card FAILED: FW TOO BIG (code 11)"},
      {"a keyword table missing", [](testpkg::PackageParts& p) { p.manifest["tables"].erase("UPG_FILE"); }, 1,
       "card FAILED: OTA member table UPG_FILE: the package gives no such table (code 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testpkg::PackageParts parts = otatest::golden_parts();
    c.edit(parts);
    const fs::path pkg = testpkg::build_package(dir_ / c.what, parts);
    const fs::path log = dir_ / (std::string(c.what) + ".log");
    const volkit::RunResult r =
        vrdl_card(quote(pkg.string()) + " --disk " + quote(card_.string()) + " --log " + quote(log.string()));
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.last + "\n"), std::string::npos) << r.output;
    EXPECT_NE(testkit::read_text(log).find("Write fail: "), std::string::npos) << testkit::read_text(log);
    EXPECT_TRUE(volkit::data_extents(card_).empty()) << "the card was written";
  }
}

}  // namespace
}  // namespace vrdl

// The output files of vrdl ota, vrdl recover, vrdl-pack build and vrdl-pack
// extract are whole or untouched: each program runs under a file-size
// limit, once with the limit's signal ignored (a write fails, as on a full
// disk) and once with it in force (the process is killed in the middle of
// its job). The output must then hold what it held before, with no
// temporary file left by a failed write (nor by a killed one, but for the
// package builder, which must name its file), and a later run without the
// limit must write the same file as a run that never failed. vrdl card writes a disk in place: there the limit
// must give a non-zero exit with the reason, and a later run a good card;
// a disk that goes away in the middle of the card job (a block device
// pulled out) must give an error that names the disk and the sectors.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Diskpress/card_layout.h"
#include "ota_package.h"
#include "writer_inputs.h"
#include "packkit/packkit.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"
#include "volkit/volkit.h"
#include "testkit/shell.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using volkit::kSector;

using testkit::quote;

using testkit::names_in;

// Whether files without a name (O_TMPFILE) can be made in `folder`.
bool offers_unnamed_files(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

enum class AtLimit { WriteFails, ProcessKilled };

// `command` under a file-size limit of `blocks` 512-byte blocks.
// `scratch` is the program's temporary folder: a killed process cannot remove
// its short-lived files (the embedded firmware's private copy), so they stay
// in the test's own folder rather than the machine's.
volkit::RunResult run_limited(const std::string& command, long blocks, AtLimit at, const fs::path& scratch) {
  fs::create_directories(scratch);
  const std::string signal = at == AtLimit::WriteFails ? "trap '' XFSZ; " : "";
  return volkit::run("ulimit -f " + std::to_string(blocks) + "; " + signal + "TMPDIR='" + scratch.string() +
                     "' exec " + command + " </dev/null");
}

struct Job {
  std::string name;
  std::function<std::string(const fs::path& output)> command;
};

class OutputsWholeTest : public ::testing::Test {
 protected:
  OutputsWholeTest() {
    package_ = hosttest::make_writer_inputs(dir_.path(), 1 << 20, 2 << 20);
  }

  std::vector<Job> file_jobs() const {
    const std::string bin = VRDL_BIN_DIR;
    return {
        {"ota", [=, this](const fs::path& out) { return quote(bin + "/vrdl") + " ota " + quote(package_) + " " + quote(out); }},
        {"recover",
         [=, this](const fs::path& out) {
           return quote(bin + "/vrdl") + " recover " + quote(package_) + " " + quote(dir_ / "image.bin") + " " +
                  quote(out) + " --script-lib " + quote(packkit::tomewell_path());
         }},
        {"vrdl-pack build",
         [=, this](const fs::path& out) {
           return quote(bin + "/vrdl-pack") + " build " + quote(dir_ / "src" / "manifest.json") + " " + quote(out);
         }},
        {"vrdl-pack extract",
         [=, this](const fs::path& out) {
           return quote(bin + "/vrdl-pack") + " extract " + quote(package_) + " " + otatest::kUpgradeFile + " " +
                  quote(out);
         }},
    };
  }

  testkit::TempDir dir_;
  fs::path package_;
};

TEST_F(OutputsWholeTest, AFailedOrKilledWriterLeavesTheOutputAsItWas) {
  for (const Job& job : file_jobs()) {
    const fs::path folder = dir_ / ("out-" + std::to_string(names_in(dir_.path()).size()));
    fs::create_directories(folder);
    const fs::path reference = folder / "reference";
    const volkit::RunResult made = volkit::run(job.command(reference));
    ASSERT_EQ(made.status, 0) << job.name << "\n" << made.output;
    const Bytes whole = testkit::read_bytes(reference);
    ASSERT_GT(whole.size(), 64u * 1024) << job.name;

    const fs::path output = folder / "out.bin";
    const Bytes old = to_bytes("the output of an earlier run");
    const long half = static_cast<long>(whole.size() / 2 / 512);
    for (AtLimit at : {AtLimit::WriteFails, AtLimit::ProcessKilled}) {
      for (long blocks : {1L, half}) {
        SCOPED_TRACE(job.name + (at == AtLimit::WriteFails ? ", write fails" : ", killed") + " at block " +
                     std::to_string(blocks));
        testkit::write_bytes(output, old);
        const std::set<std::string> before = names_in(folder);
        const volkit::RunResult r = run_limited(job.command(output), blocks, at, dir_ / "scratch");
        EXPECT_NE(r.status, 0) << r.output;
        // Half the output fits: it is the output's own write that fails.
        if (at == AtLimit::WriteFails && blocks == half) {
          EXPECT_NE(r.output.find("out.bin"), std::string::npos) << r.output;
        }
        EXPECT_EQ(testkit::read_bytes(output), old);
        for (const std::string& name : names_in(folder)) {
          if (before.count(name)) continue;
          // Only a killed process may leave its unfinished temporary file, and
          // only one that opens it by name (the package builder) or on a file
          // system without unnamed files.
          EXPECT_TRUE(at == AtLimit::ProcessKilled && name.rfind("out.bin.tmp-", 0) == 0 &&
                      (job.name == "vrdl-pack build" || !offers_unnamed_files(folder)))
              << "left behind: " << name;
          fs::remove(folder / name);
        }
      }
    }
    const volkit::RunResult again = volkit::run(job.command(output));
    ASSERT_EQ(again.status, 0) << job.name << "\n" << again.output;
    if (job.name != "vrdl-pack build") EXPECT_EQ(testkit::read_bytes(output), whole) << job.name;
    else EXPECT_EQ(fs::file_size(output), whole.size());
  }
}

TEST_F(OutputsWholeTest, ACardWriteThatFailsEndsNonZeroAndTheNextRunWritesAGoodCard) {
  constexpr std::int64_t kCardSectors = 131072 + 61440;
  const fs::path card = dir_ / "card.img";
  volkit::make_sparse_image(card, kCardSectors);
  const std::string command = quote(std::string(VRDL_BIN_DIR) + "/vrdl") + " card " + quote(package_) + " --disk " + quote(card);
  // The first sector, the start of the OTA image, and the middle of it.
  for (AtLimit at : {AtLimit::WriteFails, AtLimit::ProcessKilled}) {
    for (long blocks : {0L, 128L, 128L + 1024L}) {
      SCOPED_TRACE(std::string(at == AtLimit::WriteFails ? "write fails" : "killed") + " at block " +
                   std::to_string(blocks));
      const volkit::RunResult r = run_limited(command, blocks, at, dir_ / "scratch");
      EXPECT_NE(r.status, 0) << r.output;
      if (at == AtLimit::WriteFails) {
        EXPECT_NE(r.output.find("Write fail"), std::string::npos) << r.output;
      }
    }
  }
  const volkit::RunResult good = volkit::run(command + " </dev/null");
  ASSERT_EQ(good.status, 0) << good.output;
  const fs::path ota = dir_ / "fw.ota";
  ASSERT_EQ(volkit::run(quote(std::string(VRDL_BIN_DIR) + "/vrdl") + " ota " + quote(package_) + " " + quote(ota)).status, 0);
  const Bytes expected = testkit::read_bytes(ota);
  const auto sectors = static_cast<std::int64_t>((expected.size() + kSector - 1) / kSector);
  Bytes on_card = volkit::read_sectors(card, 128, sectors);
  on_card.resize(expected.size());
  EXPECT_EQ(on_card, expected);
}

// The card writer library's test build, libVolforge-unplug.so, lets the
// first VOLFORGE_UNPLUG_AFTER sectors of the job reach the disk and then
// fails every read, write and flush with VOLFORGE_UNPLUG_ERRNO, as a block
// device does once it is gone (an unset VOLFORGE_UNPLUG_AFTER: never). The job writes the boot record (sector 0),
// both FATs (from sector 61440), the root directory, then the OTA image
// from sector 128.
TEST_F(OutputsWholeTest, ACardWhoseDiskGoesAwayMidWriteNamesTheDiskAndTheSectors) {
  constexpr std::int64_t kUsable = 131072;
  constexpr std::int64_t kReserve = 61440;
  const std::string vrdl = quote(std::string(VRDL_BIN_DIR) + "/vrdl");
  const fs::path ota = dir_ / "fw.ota";
  ASSERT_EQ(volkit::run(vrdl + " ota " + quote(package_) + " " + quote(ota)).status, 0);
  const auto ota_sectors = static_cast<std::int64_t>((fs::file_size(ota) + kSector - 1) / kSector);
  const std::int64_t fat = fat_sectors(kUsable, sectors_per_cluster(kUsable).value());
  const std::int64_t formatted = 1 + 2 * fat + kRootSectors;  // written before the OTA image

  struct Case {
    const char* what;
    const char* error;
    const char* says;            // strerror of `error`
    std::int64_t after;          // sectors that reach the disk
    std::int64_t first, last;    // of the write that fails
    std::int64_t at;             // the sector it stops at
    int code;                    // the job's code at its end
  };
  const std::int64_t root = kReserve + 2 * fat;
  const Case cases[] = {
      {"at the boot record", "EIO", "Input/output error", 0, 0, 0, 0, -116},
      {"in the first FAT", "ENODEV", "No such device", 1 + 5, kReserve, kReserve + fat - 1, kReserve + 5, -116},
      {"in the root directory", "EIO", "Input/output error", 1 + 2 * fat + 3, root, root + kRootSectors - 1, root + 3,
       -116},
      {"in the middle of the OTA image", "ENXIO", "No such device or address", formatted + ota_sectors / 2, 128,
       128 + ota_sectors - 1, 128 + ota_sectors / 2, -115},
      {"at the OTA image's last sector", "ENODEV", "No such device", formatted + ota_sectors - 1, 128,
       128 + ota_sectors - 1, 128 + ota_sectors - 1, -115},
      {"a full disk, its error given by number", "28", "No space left on device", formatted + ota_sectors / 2, 128,
       128 + ota_sectors - 1, 128 + ota_sectors / 2, -115},
  };
  const fs::path card = dir_ / "card.img";
  const std::string unplug = quote(std::string(VRDL_BIN_DIR) + "/libVolforge-unplug.so");
  auto run_card = [&](const std::string& environment) {
    volkit::make_sparse_image(card, kUsable + kReserve);
    return volkit::run(fmt::format("{} exec {} card {} --disk {} --card-lib {} </dev/null", environment, vrdl,
                                   quote(package_), quote(card), unplug));
  };
  auto unplugged = [](std::int64_t after, const char* error) {
    return fmt::format("VOLFORGE_UNPLUG_AFTER={} VOLFORGE_UNPLUG_ERRNO={}", after, error);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const volkit::RunResult r = run_card(unplugged(c.after, c.error));
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string write = fmt::format("card writer: Py_DiskWrite: disk {}, sectors {} to {}, failed at sector {}: {}\n",
                                          card.string(), c.first, c.last, c.at, c.says);
    EXPECT_NE(r.output.find(write), std::string::npos) << write << r.output;
    EXPECT_NE(r.output.find("Write fail: "), std::string::npos) << r.output;
    // The end-of-job call carries the failure and finds the disk open; the
    // flush of what was written fails too, and is told.
    EXPECT_NE(r.output.find(fmt::format("card writer: job ended with code {} and disk {} open", c.code, card.string())),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(fmt::format("card writer: Py_CloseDisk: disk {}: {}", card.string(), c.says)),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Close disk"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("progress: 100%"), std::string::npos) << r.output;
  }
  {
    // Every sector is written; the flush meets a disk that has gone. The
    // close is shown before its failure, as it always is.
    SCOPED_TRACE("after the last write, at the flush");
    const volkit::RunResult r = run_card(unplugged(formatted + ota_sectors, "ENODEV"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(fmt::format("card writer: Py_CloseDisk: disk {}: No such device\n", card.string())),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("error: CLOSE_DISK_FAILED\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Write fail: CLOSE_DISK_FAILED"), std::string::npos) << r.output;
  }
  {
    SCOPED_TRACE("a disk that stays: the test build is the library");
    const volkit::RunResult r = run_card("");
    EXPECT_EQ(r.status, 0) << r.output;
    Bytes on_card = volkit::read_sectors(card, 128, ota_sectors);
    on_card.resize(fs::file_size(ota));
    EXPECT_EQ(on_card, testkit::read_bytes(ota));
  }
  for (const char* setting : {"VOLFORGE_UNPLUG_AFTER=0 VOLFORGE_UNPLUG_ERRNO=ENOSUCH",
                              "VOLFORGE_UNPLUG_AFTER=0 VOLFORGE_UNPLUG_ERRNO=0",
                              "VOLFORGE_UNPLUG_AFTER=-1"}) {
    // A setting it does not take ends the job at once with its reason, not
    // with an abort, and before the disk is written.
    SCOPED_TRACE(setting);
    const volkit::RunResult r = run_card(setting);
    EXPECT_EQ(r.status, 125) << r.output;
    EXPECT_NE(r.output.find("is not valid: give "), std::string::npos) << r.output;
    EXPECT_EQ(volkit::read_sectors(card, 0, 1), Bytes(kSector, 0)) << "the boot record was written";
  }
}

}  // namespace
}  // namespace vrdl

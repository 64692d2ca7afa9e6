// vrdl recover end to end on packages built with vrdl-pack: the recovery
// image of a file and of a file of the package, read back by the
// independent reader; a package that asks for none, and failures, leave
// OUTPUT as it was. Then the vrdl program's exit status.
#include "host/recover.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "Imgcraft/base_imgcraft.h"
#include "core/console.h"
#include "host/closing.h"
#include "packkit/packkit.h"
#include "recovery_reader.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using recovery_reader::SegmentFormat;

// Firmware-like bytes: a few hundred repeating words and gaps of 0xFF.
Bytes firmware(std::size_t n) {
  Bytes b;
  // The multiplication wraps at 32 bits and the remainder leaves at most 300 different words, so
  // the data compresses well without being uniform. A gap of 200 bytes comes before every 97th
  // word, beginning with the first, which makes a round of 200 + 97 * 4 = 588 bytes.
  for (std::uint32_t i = 0; b.size() < n; ++i) {
    if (i % 97 == 0) b.insert(b.end(), 200, 0xFF);
    const std::uint32_t w = (i * 2654435761u >> 7) % 300 * 0x9E3779B1u;
    // The word is stored low byte first by shifting, so the bytes are the same on any host.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  // The loop adds whole words and gaps and can run past n; the surplus is cut here.
  b.resize(n);
  return b;
}

class RecoverTest : public ::testing::Test {
 protected:
  fs::path package(const json& tables = json::object(), const std::string& name = "pkg") {
    testpkg::PackageParts parts = testpkg::full_package();
    for (const auto& [kw, rows] : tables.items()) parts.table(kw, rows);
    fs::path folder = dir_ / name;
    fs::create_directories(folder);
    return testpkg::build_package(folder, parts);
  }
  RecoverRequest request(const fs::path& pkg, const std::string& input, const std::string& output) {
    RecoverRequest r;
    r.package = pkg.string();
    r.input = input;
    r.output = (dir_ / output).string();
    r.script_lib = packkit::tomewell_path();
    fs::create_directories(dir_ / "log");
    r.log_file = (dir_ / "log" / "recover.log").string();
    return r;
  }
  int run(const RecoverRequest& r) {
    ScopedConsoleCapture capture;
    int rc = RunClosing("recover").close(recover_command(r));
    console_ = capture.text();
    return rc;
  }
  // The files of the test's folder (no temporary file may stay behind).
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testkit::TempDir dir_;
  std::string console_;
};

// The image is unpacked by a separate reader and must give the input back byte for byte. 40000
// bytes at 16384 per segment make two full segments and a shorter third, hence the 3 in the
// message.
TEST_F(RecoverTest, RecoveryImageOfAFile) {
  const Bytes input = firmware(40000);
  testkit::write_bytes(dir_ / "image.bin", input);
  ASSERT_EQ(run(request(package(), (dir_ / "image.bin").string(), "rec.bin")), 0) << console_;
  auto r = recovery_reader::read_recovery(testkit::read_bytes(dir_ / "rec.bin"), SegmentFormat::ZLIB);
  ASSERT_EQ(r.fault, "");
  EXPECT_EQ(r.image.data, input);
  // The size and checksum that the command prints must be the ones the reader reports for the
  // written file.
  EXPECT_NE(console_.find(fmt::format("3 segments of 16384 bytes, img_size {}, img_chksum 0x{:08X}", r.img_size,
                                      r.img_chksum)),
            std::string::npos)
      << console_;
}

TEST_F(RecoverTest, RecoveryImageOfAFileOfThePackage) {
  const fs::path pkg = package(json::parse(R"({"FW_COMPRESS": [["LZ4", 100, 0, 8192, "NO"]]})"));
  // What the package's preparation makes of app.bin.
  Logger log("", CRITICAL + 10, CRITICAL + 10);
  // The expected bytes come from running the preparation steps directly on the same package, in
  // the order load, parse, prepare.
  BaseImgcraft o(pkg.string(), 0, log);
  o.InitMaker(packkit::tomewell_path());
  o.ParseFW();
  o.Prepare_FW_Build();
  // Checked before the lookup below, since operator[] would quietly add an empty entry for a
  // missing name.
  ASSERT_EQ(o.prebuild_filedata_dict.count("app.bin"), 1u);
  const Bytes expected = o.prebuild_filedata_dict["app.bin"].data;
  // The rebuilt image (with its SDFS), not the package's own file.
  ASSERT_NE(expected, o.GetFWFile("app.bin"));
  o.close();

  RecoverRequest req = request(pkg, "app.bin", "rec.bin");
  // With this flag the input is a name inside the package, not a path on disk.
  req.from_package = true;
  ASSERT_EQ(run(req), 0) << console_;
  auto r = recovery_reader::read_recovery(testkit::read_bytes(dir_ / "rec.bin"), SegmentFormat::LZ4);
  ASSERT_EQ(r.fault, "");
  // The unit must follow the 8192 in the package's FW_COMPRESS row, not the 16384 used in the test
  // above.
  EXPECT_EQ(r.image.unit, 8192u);
  EXPECT_EQ(r.image.data, expected);
}

TEST_F(RecoverTest, FailuresWriteNothing) {
  testkit::write_bytes(dir_ / "image.bin", firmware(5000));
  testkit::write_bytes(dir_ / "empty.bin", {});
  Bytes noise(40000);
  std::mt19937 gen(5);
  for (auto& b : noise) b = static_cast<std::uint8_t>(gen());
  testkit::write_bytes(dir_ / "noise.bin", noise);
  testkit::write_bytes(dir_ / "huge.bin", {});
  fs::resize_file(dir_ / "huge.bin", std::uintmax_t{1} << 32);  // sparse
  struct Case {
    const char* what;
    json tables;
    std::string input;
    bool from_package;
    const char* says;
  };
  const Case cases[] = {
      {"no RECOVERY_IM row", json::parse(R"({"RECOVERY_IM": []})"), "image.bin", false, "asks for no recovery image"},
      {"two FW_COMPRESS rows", json::parse(R"({"FW_COMPRESS": [["ZLIB", 1, 0, 16384, "YES"], ["LZ4", 1, 0, 8, "NO"]]})"),
       "image.bin", false, "asks for no recovery image"},
      {"incompressible input", json::object(), "noise.bin", false,
       "compress failed 1: the input does not compress: a segment outgrows its unit of 16384 bytes (code 1)"},
      // Refused by its size, before a byte of it is read or held.
      {"input beyond 32 bits", json::object(), "huge.bin", false,
       "huge.bin (4294967296 bytes) is beyond the recovery image's 32-bit lengths"},
      {"empty input", json::object(), "empty.bin", false, "is empty"},
      {"missing input", json::object(), "absent.bin", false, "does not exist"},
      {"no such file in the package", json::object(), "absent.bin", true, "holds no file absent.bin (code 1)"},
  };
  const Bytes before = {'o', 'l', 'd'};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_bytes(dir_ / "rec.bin", before);
    const auto listing = files();
    RecoverRequest req = request(package(c.tables, "pkg" + std::to_string(++n)),
                                 c.from_package ? c.input : (dir_ / c.input).string(), "rec.bin");
    req.from_package = c.from_package;
    EXPECT_EQ(run(req), 1);
    EXPECT_NE(console_.find(c.says), std::string::npos) << console_;
    EXPECT_EQ(testkit::read_bytes(dir_ / "rec.bin"), before);
    EXPECT_EQ(files(), listing);
  }
}

// The program itself: exit status and the file it leaves.
TEST_F(RecoverTest, ProgramExitStatus) {
  testkit::write_bytes(dir_ / "image.bin", firmware(20000));
  const fs::path good = package();
  const fs::path none = package(json::parse(R"({"RECOVERY_IM": []})"), "none");
  auto vrdl = [&](const fs::path& pkg, const std::string& out) {
    return packkit::run_program(packkit::bin_path("vrdl"),
                                {"recover", pkg.string(), (dir_ / "image.bin").string(), (dir_ / out).string(),
                                 "--script-lib", packkit::tomewell_path()},
                                dir_.path())
        .status;
  };
  EXPECT_EQ(vrdl(good, "a.bin"), 0);
  EXPECT_EQ(recovery_reader::read_recovery(testkit::read_bytes(dir_ / "a.bin"), SegmentFormat::ZLIB).fault, "");
  EXPECT_EQ(vrdl(none, "b.bin"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "b.bin"));
}

}  // namespace
}  // namespace vrdl

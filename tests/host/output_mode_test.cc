// The mode of the files that vrdl and vrdl-pack write: a new output gets
// what any new file gets under the umask (0666 less it), an output that
// replaces a file keeps that file's mode, as cp does, though each is
// written beside its place and renamed into it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "ota_package.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// The process's umask while it lives; the programs the test starts inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

struct Writer {
  std::string name;
  std::string program;
  std::function<std::vector<std::string>(const fs::path& output)> args;
};

class OutputModeTest : public ::testing::Test {
 protected:
  OutputModeTest() {
    package_ = testpkg::build_package(dir_ / "pkg", otatest::golden_parts());
    // Firmware that compresses, as a recovery image must.
    Bytes image(64 * 1024, 0);
    for (std::size_t i = 0; i < image.size(); i += 7) image[i] = static_cast<std::uint8_t>(i * 13);
    testkit::write_bytes(dir_ / "image.bin", image);
    fs::create_directories(dir_ / "src");
    testkit::write_text(dir_ / "src" / "a.bin", "inner file");
    testkit::write_text(dir_ / "src" / "manifest.json",
                        R"({"label": "modes", "tables": {"CHIP_NAME": [["KMV4410"]]},
                            "files": [{"path": "a.bin", "name": "a.bin"}]})");
  }

  std::vector<Writer> writers() const {
    const std::string pkg = package_.string();
    const std::string dir = dir_.path().string();
    return {
        {"vrdl ota", "vrdl", [=](const fs::path& out) { return std::vector<std::string>{"ota", pkg, out.string()}; }},
        {"vrdl recover", "vrdl",
         [=](const fs::path& out) {
           return std::vector<std::string>{"recover", pkg, dir + "/image.bin", out.string(), "--script-lib",
                                           packkit::tomewell_path()};
         }},
        {"vrdl-pack build", "vrdl-pack",
         [=](const fs::path& out) {
           return std::vector<std::string>{"build", dir + "/src/manifest.json", out.string()};
         }},
        {"vrdl-pack extract", "vrdl-pack",
         [=](const fs::path& out) {
           return std::vector<std::string>{"extract", pkg, otatest::kVrdlFile, out.string()};
         }},
    };
  }

  testkit::TempDir dir_;
  fs::path package_;
};

TEST_F(OutputModeTest, ANewOutputTakesTheUmaskAndAReplacedOneKeepsItsMode) {
  for (const Writer& w : writers()) {
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
      SCOPED_TRACE(w.name + ", umask 0" + std::to_string(mask == 022 ? 22 : 77));
      const fs::path folder = dir_ / "out";
      fs::remove_all(folder);
      fs::create_directories(folder);
      const fs::path output = folder / "output.bin";
      ScopedUmask umask(mask);

      const auto made = packkit::run_program(packkit::bin_path(w.program), w.args(output), dir_.path());
      ASSERT_EQ(made.status, 0) << made.out << made.err;
      EXPECT_EQ(mode_of(output), 0666u & ~static_cast<unsigned>(mask));

      // A mode that neither umask gives.
      ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
      const auto again = packkit::run_program(packkit::bin_path(w.program), w.args(output), dir_.path());
      ASSERT_EQ(again.status, 0) << again.out << again.err;
      EXPECT_EQ(mode_of(output), 0640u);

      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"output.bin"});
    }
  }
}

}  // namespace
}  // namespace vrdl

// The size check on packages built with vrdl-pack: what fits, what exceeds,
// and the failures that must never read as "fits".
#include "Upgrade/size_check.h"

#include <gtest/gtest.h>

#include "production_fixture.h"

namespace vrdl::upgradetest {
namespace {

class SizeCheckTest : public ProductionTest {
 protected:
  FirmWareSizeResult check(const fs::path& pkg, const std::string& lib = packkit::tomewell_path()) {
    log_.reset();  // the check makes its own Logger on the same file
    return CheckFirmWareSize(log_path_.string(), lib, pkg.string());
  }
  std::vector<std::string> status_lines() const {
    std::vector<std::string> out;
    for (const auto& m : sink_.messages())
      if (m.level == MSG_STATUS) out.push_back(m.text);
    return out;
  }
  packkit::SinkCapture sink_;
};

TEST_F(SizeCheckTest, AnUnopenablePackageIsAFailureNotAFit) {
  const fs::path missing = dir_ / "absent.pkg";
  const FirmWareSizeResult r = check(missing);
  EXPECT_EQ(r.result, 0);
  EXPECT_FALSE(r.fits());
  ASSERT_TRUE(r.failure);
  const std::string text = "Firmware (" + missing.string() + ") not exsit!";
  EXPECT_EQ(*r.failure, text);
  EXPECT_EQ(status_lines(), (std::vector<std::string>{text}));
  EXPECT_NE(log_text().find(r.failure_kind + "(" + text + ")"), std::string::npos);
}

TEST_F(SizeCheckTest, AMissingLibraryIsAFailureShownOnlyInTheLog) {
  const fs::path pkg = package("sinit\n");
  const std::string lib = (dir_ / "libNone.so").string();
  const FirmWareSizeResult r = check(pkg, lib);
  EXPECT_EQ(r.result, 0);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(*r.failure, "Library " + lib + " not exsit!");
  EXPECT_FALSE(r.fits());
  EXPECT_TRUE(status_lines().empty()) << "no library to pass it on";
  EXPECT_NE(log_text().find(*r.failure), std::string::npos);
}

}  // namespace
}  // namespace vrdl::upgradetest

// What the firmware object's tests share: a temporary folder, a Logger that
// writes DEBUG records to a file the test can read, and objects on packages
// built with vrdl-pack.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Imgcraft/base_imgcraft.h"
#include "core/error.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testkit/thrown.h"
#include "testpkg/testpkg.h"

namespace vrdl::imgtest {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testpkg::PackageParts;

using testkit::error_of;

// Lines of the log file that contain `needle`.
int count_lines(const std::string& text, const std::string& needle);

class ImgcraftTest : public ::testing::Test {
 protected:
  ImgcraftTest();

  // The log file's content so far.
  std::string log_text() const;

  // A new object on `package` (not opened).
  std::unique_ptr<BaseImgcraft> object(const fs::path& package, int device_index = 0);
  // A new object with the library loaded (InitMaker) and ParseFW run.
  std::unique_ptr<BaseImgcraft> parsed(const fs::path& package);

  // Builds `parts` in a new folder `name` below the test's folder.
  fs::path build(const PackageParts& parts, const std::string& name = "pkg");

  testkit::TempDir dir_;
  fs::path log_path_;
  std::unique_ptr<Logger> log_;
};

}  // namespace vrdl::imgtest

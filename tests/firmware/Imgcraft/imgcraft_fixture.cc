/*
 * Implements the shared fixture, whose constructor opens the Logger on a file in the temporary
 * folder before a test body runs. Objects made here refer to that Logger, and log_text reads its
 * file back for count_lines to search.
 */
#include "imgcraft_fixture.h"

namespace vrdl::imgtest {

int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(needle) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

ImgcraftTest::ImgcraftTest() : log_path_(dir_ / "run.log") {
  log_ = std::make_unique<Logger>(log_path_.string(), CRITICAL, DEBUG);
}

std::string ImgcraftTest::log_text() const { return testkit::read_text(log_path_); }

std::unique_ptr<BaseImgcraft> ImgcraftTest::object(const fs::path& package, int device_index) {
  return std::make_unique<BaseImgcraft>(package.string(), device_index, *log_);
}

std::unique_ptr<BaseImgcraft> ImgcraftTest::parsed(const fs::path& package) {
  auto o = object(package);
  // The library has to be loaded before ParseFW runs.
  o->InitMaker(packkit::tomewell_path());
  o->ParseFW();
  return o;
}

fs::path ImgcraftTest::build(const PackageParts& parts, const std::string& name) {
  fs::path folder = dir_ / name;
  fs::create_directories(folder);
  return testpkg::build_package(folder, parts);
}

}  // namespace vrdl::imgtest

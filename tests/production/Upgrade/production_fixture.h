// What the Production tests share: packages built from the shared test
// package with a script of the test's own, objects on them with the library
// loaded and the package parsed, a DEBUG log file, and command lists written
// as words ("<N>" for a buffer of N bytes).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Upgrade/production.h"
#include "core/error.h"
#include "iface/transport.h"
#include "packkit/packkit.h"
#include "command_words.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"

namespace vrdl::upgradetest {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testpkg::PackageParts;
// Lines of `text` that contain `needle`.
int count_if_lines(const std::string& text, const std::string& needle);
// The buffer at token `token` of line `line`; fails the test when it is text.
Bytes buffer_at(const VrdlCmdList& list, std::size_t line, std::size_t token);

// A transport that only says what kind it is.
class KindTransport : public Transport {
 public:
  explicit KindTransport(std::string kind) : kind_(std::move(kind)) {}
  OpenResult open_port() override { return {true, ""}; }
  void start() override {}
  bool connect_com() override { return true; }
  Bytes read(std::size_t, double) override { return {}; }
  long long write(ByteView data) override { return static_cast<long long>(data.size()); }
  void discard(long long) override {}
  bool cmd_inquiry(const std::string&) override { return false; }
  IoctlValue ioctl(const std::string&, const IoctlArgs&) override { return {}; }
  void exit() override {}
  bool reliable() const override { return kind_ == "USB"; }
  bool connection() const override { return true; }
  std::string connect_type() const override { return kind_; }

 private:
  std::string kind_;
};

class ProductionTest : public ::testing::Test {
 protected:
  ProductionTest();

  std::string log_text() const;

  // The full package with `script` as its product script; `edit` changes
  // the parts further. Each call builds in a folder of its own.
  fs::path package(const std::string& script, const std::function<void(PackageParts&)>& edit = {});
  // A Production on `pkg` with the library loaded and ParseFW run, the
  // storage settings back at the object's defaults (no whole-storage erase,
  // factory data kept, user data cleared).
  std::unique_ptr<Production> parsed(const fs::path& pkg, int device_index = 0);
  // Translates the product script `script`; `setup` adjusts the object
  // first (settings, rebuilt files, transport).
  VrdlCmdList translate(const std::string& script, const std::function<void(Production&)>& setup = {});

  testkit::TempDir dir_;
  fs::path log_path_;
  std::unique_ptr<Logger> log_;
  int packages_ = 0;
};

// The error that translating the product script throws (the test fails when
// none, and when a list is left).
Error translation_error(ProductionTest& t, Production& p);
// The refusal lines a translation showed, as its log holds them (every
// shown text is logged): the "line N: ..." faults, "... and N more", and
// the closing note.
std::vector<std::string> shown_refusal(const std::string& log);

}  // namespace vrdl::upgradetest

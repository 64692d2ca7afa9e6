#include "production_fixture.h"

#include <regex>
#include <sstream>

#include "core/error.h"

namespace vrdl::upgradetest {

// A line with several hits counts once, and a closing newline adds no empty last line because the
// loop ends when begin reaches the size.
int count_if_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (text.substr(begin, end - begin).find(needle) != std::string::npos) ++n;
    begin = end + 1;
  }
  return n;
}

Bytes buffer_at(const VrdlCmdList& list, std::size_t line, std::size_t token) {
  if (line >= list.size() || token >= list[line].size()) {
    ADD_FAILURE() << "no token " << token << " in line " << line;
    return {};
  }
  const Bytes* b = std::get_if<Bytes>(&list[line][token]);
  if (!b) {
    ADD_FAILURE() << "token " << token << " of line " << line << " is text";
    return {};
  }
  return *b;
}

ProductionTest::ProductionTest() : log_path_(dir_ / "upgrade.log") {
  log_ = std::make_unique<Logger>(log_path_.string(), WARNING, DEBUG);
}

std::string ProductionTest::log_text() const { return testkit::read_text(log_path_); }

fs::path ProductionTest::package(const std::string& script, const std::function<void(PackageParts&)>& edit) {
  PackageParts parts = testpkg::full_package();
  parts.inner_file(testpkg::kProductScriptName, Bytes(script.begin(), script.end()));
  // The edit comes after the script is placed, so it can replace that too.
  if (edit) edit(parts);
  const fs::path folder = dir_ / ("pkg" + std::to_string(++packages_));
  fs::create_directories(folder);
  return testpkg::build_package(folder, parts);
}

std::unique_ptr<Production> ProductionTest::parsed(const fs::path& pkg, int device_index) {
  auto p = std::make_unique<Production>(pkg.string(), device_index, *log_);
  p->InitMaker(packkit::tomewell_path());
  p->ParseFW();
  // The package's items change these three; the tests set what they need.
  p->erase_entire_storage = false;
  p->keep_factory_data = true;
  p->keep_user_data = false;
  return p;
}

VrdlCmdList ProductionTest::translate(const std::string& script,
                                      const std::function<void(Production&)>& setup) {
  auto p = parsed(package(script));
  // Setup runs after parsed() has reset the storage settings and before the translation, so a
  // test's values win.
  if (setup) setup(*p);
  p->VrdlScriptParse("PRODUCT_CONFIG");
  return p->vrdl_cmd_list;
}

// The error a translation of `script` throws (the test fails when none).
Error translation_error(ProductionTest& t, Production& p) {
  try {
    p.VrdlScriptParse("PRODUCT_CONFIG");
  } catch (const Error& e) {
    EXPECT_TRUE(p.vrdl_cmd_list.empty()) << "a failed translation leaves no list";
    return e;
  }
  (void)t;
  ADD_FAILURE() << "the translation succeeded";
  return Error("");
}

// The refusal lines a translation showed, as its log holds them (every
// shown text is logged): the "line N: ..." faults, "... and N more", and
// the closing note.
std::vector<std::string> shown_refusal(const std::string& log) {
  static const std::regex fault(R"((line [0-9]+: .*|\.\.\. and [0-9]+ more|the device was not touched)$)");
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, fault)) out.push_back(m[1].str());
  }
  return out;
}

}  // namespace vrdl::upgradetest

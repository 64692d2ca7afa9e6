// A keyword table that the package leaves out: the firmware object names the
// keyword as the package's author writes it, wherever it is read, while an
// empty table of that keyword is read as having no value.
#include <gtest/gtest.h>

#include "imgcraft_fixture.h"
#include "testkit/thrown.h"

namespace vrdl::imgtest {
namespace {

std::string missing(const std::string& keyword) {
  return "the package has no keyword " + keyword +
         ": a package must hold this keyword, as an empty table when it has no value for it";
}

using KeywordTablesTest = ImgcraftTest;

// Each keyword read by a different step of the preparation.
TEST_F(KeywordTablesTest, AKeywordLeftOutIsNamedAsTheKeyword) {
  for (const char* keyword :
       {"CONFIG_PATTERN", "FIRMWARE_XML", "ROM_VER", "EFW", "SYS_SDFS", "OTA_SUPPORT"}) {
    SCOPED_TRACE(keyword);
    PackageParts parts = testpkg::full_package();
    parts.manifest["tables"].erase(keyword);
    auto o = object(build(parts, keyword));
    o->InitMaker(packkit::tomewell_path());
    EXPECT_EQ(testkit::error_of([&] {
                o->ParseFW();
                o->Prepare_FW_Build();
              }),
              missing(keyword));
  }
}

TEST_F(KeywordTablesTest, EveryQueryNamesTheKeywordAndOtherFailuresPassUnchanged) {
  auto o = parsed(build(testpkg::full_package()));
  EXPECT_EQ(testkit::thrown_by([&] { o->KeyCount("NOPE"); }).kind, "DatabaseError");
  EXPECT_EQ(testkit::error_of([&] { o->KeyCount("NOPE"); }), missing("NOPE"));
  EXPECT_EQ(testkit::error_of([&] { o->ParamKey("NOPE", 0); }), missing("NOPE"));
  EXPECT_EQ(testkit::error_of([&] { o->ParamAll("NOPE"); }), missing("NOPE"));
  EXPECT_EQ(testkit::error_of([&] { o->ParamParam("NOPE", CellValue(1LL), 0); }), missing("NOPE"));
  EXPECT_EQ(testkit::thrown_by([&] { o->ParamKey("CHIP_NAME", 7); }).kind, "IndexError");
  EXPECT_EQ(o->KeyCount("CHIP_NAME"), 1);
}

TEST_F(KeywordTablesTest, AnEmptyTableIsNoValueNotAFault) {
  PackageParts parts = testpkg::full_package();
  parts.empty_table("CONFIG_PATTERN", 1);
  auto o = parsed(build(parts));
  EXPECT_NO_THROW(o->Prepare_FW_Build());
}

}  // namespace
}  // namespace vrdl::imgtest

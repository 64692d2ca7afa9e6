// The keyword queries of FirmwareScript and FWBinFileSize on the standard
// package: first-row order, every cell kind, ParamParam's rules, missing
// tables, and the answers with nothing loaded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "Vaultkit/firmware_script.h"
#include "core/console.h"
#include "core/error.h"
#include "package_fixture.h"

namespace vrdl {
namespace {

using ::testing::UnorderedElementsAre;

// Naming std::string makes the cell a text cell explicitly, so no conversion from a bare pointer
// has to pick the kind.
CellValue text(const char* s) { return std::string(s); }

// The kind and text of the Error that `f` throws.
template <typename F>
std::string failure_of(F&& f) {
  // Only Error is caught here; another exception type leaves the helper and fails the test by
  // itself.
  try {
    f();
  } catch (const Error& e) {
    return e.kind() + ": " + e.what();
  }
  // Reached only when f threw nothing. The empty string equals none of the expected "Kind:
  // message" texts, so a missing throw fails the comparison.
  return "";
}

class QueryTest : public PackageTest {
 protected:
  void SetUp() override {
    // The base step comes first because it builds the package that load() opens.
    PackageTest::SetUp();
    load(script_);
  }
  FirmwareScript script_;
};

TEST_F(QueryTest, KeyCount) {
  EXPECT_EQ(script_.KeyCount("CHIP_NAME"), 1);
  EXPECT_EQ(script_.KeyCount("STORAGE"), 4);
  EXPECT_EQ(script_.KeyCount("EMPTY"), 0);
  EXPECT_EQ(script_.KeyCount("FileTable"), 3);
  EXPECT_EQ(failure_of([&] { script_.KeyCount("NOPE"); }), "DatabaseError: no such table: NOPE");
}

TEST_F(QueryTest, ParamKeyTakesTheRowThatSortsFirst) {
  EXPECT_EQ(script_.ParamKey("ORDERED", 1), text("y"));  // rows (2, x), (1, y)
  EXPECT_EQ(script_.ParamKey("ORDERED", 0), CellValue(1LL));
  EXPECT_EQ(script_.ParamAll("ORDERED"), (CellRow{1LL, text("y")}));
  // With no row to take, the answer is nullopt, not an error; a table that does not exist throws
  // instead.
  EXPECT_EQ(script_.ParamKey("EMPTY", 0), std::nullopt);
  EXPECT_EQ(script_.ParamAll("EMPTY"), std::nullopt);
  // Two columns make 0 and 1 the valid indexes, so 2 and -1 are the nearest misses on either side.
  // ParamParam answers nullopt for such an index instead of throwing.
  EXPECT_EQ(failure_of([&] { script_.ParamKey("ORDERED", 2); }),
            "IndexError: ParamKey(ORDERED): column 2 is outside the 2 columns of the row");
  EXPECT_EQ(failure_of([&] { script_.ParamKey("ORDERED", -1); }),
            "IndexError: ParamKey(ORDERED): column -1 is outside the 2 columns of the row");
  EXPECT_EQ(failure_of([&] { script_.ParamKey("NOPE", 0); }), "DatabaseError: no such table: NOPE");
  EXPECT_EQ(failure_of([&] { script_.ParamAll("NOPE"); }), "DatabaseError: no such table: NOPE");
}

TEST_F(QueryTest, CellsKeepTheirStoredKinds) {
  // Same order as the KINDS row of the standard manifest. The blob_file cell holds the contents of
  // key.bin, not its name, and the last cell checks that an empty text stays distinct from null.
  const CellValue expect[] = {0LL, 42LL, 2.5, text("text"), std::monostate{}, Bytes{0x00, 0xFF, 0x10},
                              to_bytes("KEY"), text("")};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(script_.ParamKey("KINDS", i), expect[i]);
  }
  auto rows = script_.QueryAll("KINDS");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], CellRow(std::begin(expect), std::end(expect)));
}

TEST_F(QueryTest, ParamParamMatchesByValue) {
  // Collects the second column, where each MIXED row names the kind of its first cell, so the
  // result shows which kinds matched.
  auto seconds = [&](const CellValue& ref, int index) {
    auto rows = script_.ParamParam("MIXED", ref, index);
    // A fatal ASSERT cannot be used in a lambda that returns a value, so the check goes on and the
    // rows are tested again before use.
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(std::get<std::string>(r[1]));
    return out;
  };
  // Numbers compare by value, and a number never equals a text.
  EXPECT_THAT(seconds(1LL, 0), UnorderedElementsAre("integer", "real"));
  EXPECT_THAT(seconds(1.0, 0), UnorderedElementsAre("integer", "real"));
  EXPECT_THAT(seconds(text("1"), 0), UnorderedElementsAre("text"));
  EXPECT_THAT(seconds(std::monostate{}, 0), UnorderedElementsAre("null"));
  // The character '1' is byte 0x31, the same as the stored blob, yet the text row "1" must not
  // match.
  EXPECT_THAT(seconds(Bytes{'1'}, 0), UnorderedElementsAre("blob"));
  // No match still gives a list, an empty one; nullopt would fail the check inside seconds.
  EXPECT_THAT(seconds(text("none of them"), 0), UnorderedElementsAre());

  // Matching rows in first-column order: the storage id rows 1 (a), 1 (d).
  auto rows = script_.ParamParam("STORAGE", 1LL, 0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Both matches have 1 in the first column, so this does not fix which of a and d comes first.
  EXPECT_EQ((*rows)[0][0], CellValue(1LL));
  EXPECT_EQ(script_.ParamParam("STORAGE", text("b"), 1), (CellRows{{2LL, text("b"), 20LL}}));

  // STORAGE has columns 0 to 2, so -1 and 3 fall just outside.
  EXPECT_EQ(script_.ParamParam("STORAGE", 1LL, -1), std::nullopt);
  EXPECT_EQ(script_.ParamParam("STORAGE", 1LL, 3), std::nullopt);  // index = number of columns
  EXPECT_EQ(script_.ParamParam("EMPTY", 1LL, 0), CellRows{});
  EXPECT_EQ(script_.ParamParam("EMPTY", 1LL, 5), CellRows{});  // empty table: whatever the index
  EXPECT_EQ(failure_of([&] { script_.ParamParam("NOPE", 1LL, 0); }), "DatabaseError: no such table: NOPE");
}

TEST_F(QueryTest, QueryAllKeepsStoredOrderAndCatchesFailures) {
  // Row 2 stays ahead of row 1 here, while ParamKey and ParamAll take the row with 1.
  EXPECT_EQ(script_.QueryAll("ORDERED"), (CellRows{{2LL, text("x")}, {1LL, text("y")}}));
  EXPECT_EQ(script_.QueryAll("EMPTY"), CellRows{});
  // QueryAll reports a failure on the console and returns nullopt, so the capture must exist
  // before the failing calls.
  ScopedConsoleCapture out;
  EXPECT_EQ(script_.QueryAll("NOPE"), std::nullopt);
  EXPECT_EQ(script_.QueryAll(""), std::nullopt);  // an empty piece of a keyword list
  EXPECT_EQ(out.text(),
            "Exception occurred in QueryAll(NOPE): DatabaseError(no such table: NOPE)\n"
            "Exception occurred in QueryAll(): DatabaseError(no such table: )\n");
}

TEST_F(QueryTest, FileTableIsGeneratedFromTheFiles) {
  // The cells are label, name, size and note. The name is the last part of the path unless the
  // manifest gives one, as for embedded.fw; a missing label or note becomes empty text.
  EXPECT_EQ(script_.QueryAll("FileTable"),
            (CellRows{{text("BIN"), text("app.bin"), 3000LL, text("main image")},
                      {text(""), text("cfg.txt"), 4LL, text("")},
                      {text(""), text("embedded.fw"),
                       static_cast<long long>(fs::file_size(dir_ / "inner/inner.pkg")), text("")}}));
  EXPECT_EQ(script_.FWBinFileSize("app.bin"), 3000);
  EXPECT_EQ(script_.FWBinFileSize("app.bin", 4096), 3000);  // align has no effect with a name
  EXPECT_EQ(script_.FWBinFileSize("missing.bin"), 0);
  long long inner = script_.FWBinFileSize("embedded.fw");
  EXPECT_EQ(script_.FWBinFileSize(std::nullopt), 3000 + 4 + inner);
  // Each size is rounded up before adding: 3000 becomes 3072 and 4 becomes 1024. Rounding only the
  // sum would give a smaller total.
  EXPECT_EQ(script_.FWBinFileSize(std::nullopt, 1024), 3072 + 1024 + (inner + 1023) / 1024 * 1024);
}

TEST(QueryNothingLoaded, AnswersWithoutAQuery) {
  FirmwareScript script;
  ScopedConsoleCapture out;
  EXPECT_EQ(script.KeyCount("ANY"), 0);
  EXPECT_EQ(script.ParamKey("ANY", 0), std::nullopt);
  EXPECT_EQ(script.ParamAll("ANY"), std::nullopt);
  EXPECT_EQ(script.ParamParam("ANY", 1LL, 0), std::nullopt);
  EXPECT_EQ(script.QueryAll("ANY"), std::nullopt);
  EXPECT_EQ(script.FWBinFileSize("app.bin"), 0);
  EXPECT_EQ(script.FWBinFileSize(std::nullopt, 4), 0);
  // Even QueryAll stays silent with nothing loaded, unlike its answer for a missing table.
  EXPECT_EQ(out.text(), "");
}

TEST(CellEqual, FollowsValueEquality) {
  EXPECT_TRUE(cell_equal(1LL, 1.0));
  EXPECT_TRUE(cell_equal(1.0, 1LL));
  EXPECT_FALSE(cell_equal(1LL, 1.5));
  EXPECT_FALSE(cell_equal(1LL, std::string("1")));
  EXPECT_FALSE(cell_equal(std::string("1"), Bytes{'1'}));
  EXPECT_TRUE(cell_equal(std::monostate{}, std::monostate{}));
  EXPECT_FALSE(cell_equal(0LL, std::monostate{}));
  // No rounding: 2^53 + 1 is no real number's value.
  EXPECT_FALSE(cell_equal(9007199254740993LL, 9007199254740992.0));
  // The integer is 2^63 - 1, which rounds to 2^63 as a double, so comparing both as doubles would
  // wrongly find them equal. The double in turn does not fit a long long.
  EXPECT_FALSE(cell_equal(9223372036854775807LL, 9223372036854775808.0));
}

}  // namespace
}  // namespace vrdl

// The partitions that a translated script writes and erases: a file written
// at a partition's first address fits that partition, an erase or write
// that comes from a partition leaves the kept partitions alone, and a
// whole-storage erase that takes kept factory data is said before the run.
// The shared test package's description: fw0_param 0x4000 (0x1000 bytes),
// nvram_factory_rw 0x35000 and nvram_user 0x37000 (0x2000 bytes each).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Upgrade/partition_guard.h"
#include "core/error.h"
#include "production_fixture.h"
#include "testpkg/config_items.h"

namespace vrdl::upgradetest {
namespace {

using testpkg::put_user_over_factory;

// The range r covers 0x1000..0x1fff, and the cases sit on its two edges. One byte at 0x1fff is its
// last byte, and 0x1001 bytes from 0 just reach 0x1000, while 0x1000 bytes from 0 stop at 0xfff.
TEST(PartitionGuard, RangesMeetingAndTexts) {
  const partition_guard::PartitionRange r{"p", 0x1000, 0x1000};
  EXPECT_TRUE(r.meets(0x1fff, 1));
  EXPECT_TRUE(r.meets(0x0, 0x1001));
  EXPECT_FALSE(r.meets(0x0, 0x1000)) << "ends right before it";
  EXPECT_FALSE(r.meets(0x2000, 0x10)) << "starts right after it";
  EXPECT_FALSE(r.meets(0x1800, 0)) << "no bytes meet nothing";
  // The text names the last byte and not the one after it: 0x35000 + 0x2000 - 1 is 0x36fff.
  EXPECT_EQ(partition_guard::range_text(0x35000, 0x2000), "0x35000..0x36fff");
  EXPECT_EQ(partition_guard::range_text(0x35000, 0), "0x35000 (empty)");
  EXPECT_FALSE(partition_guard::range_of({{"name", "x"}, {"size", "0x10"}})) << "no address";
  EXPECT_FALSE(partition_guard::range_of({{"name", "x"}, {"size", "ten"}, {"file_address", "0"}}));
  // 0x100000000 is 2^32, one more than 32 bits can hold, so the record gives no range although the
  // text is a valid number.
  EXPECT_FALSE(partition_guard::range_of({{"name", "x"}, {"size", "0x100000000"}, {"file_address", "0"}}));
}

// Each file written at a partition's first address, against that partition's
// size as the file is sent.
TEST_F(ProductionTest, AFileWrittenAtAPartitionMustFitIt) {
  struct Case {
    const char* what;
    std::size_t param_size;
    std::string address;
    bool too_big;
  };
  // The partition at 0x4000 holds 0x1000 bytes, so 0x1001 is the smallest file that fails. 16384
  // is 0x4000 in decimal, which shows that addresses are compared by value and not by spelling. At
  // 0x9000 no partition starts, so even 256 KiB passes.
  for (const Case& c :
       std::vector<Case>{{"256 KiB for a 4 KiB partition", 0x40000, "0x4000", true},
                         {"one byte over", 0x1001, "0x4000", true},
                         {"exactly the partition", 0x1000, "0x4000", false},
                         {"the address in decimal", 0x1001, "16384", true},
                         {"no partition starts at the address: as written", 0x40000, "0x9000", false}}) {
    SCOPED_TRACE(c.what);
    const fs::path pkg = package(
        "sinit\nswrite " + c.address + " 0 param.bin\nclear_history\n",
        [&](PackageParts& p) { p.inner_file(testpkg::kParamName, testpkg::pattern(c.param_size, 3)); });
    auto p = parsed(pkg);
    // Both texts are in the table, so the exception has to carry the specific one rather than the
    // general OPERATION FAIL.
    p->error_info = ErrorTable{{"OPERATION FAIL", 2}, {"FW TOO BIG", 11}};
    // The log keeps growing, so its length is noted here and only what this translation adds is
    // searched.
    const std::size_t logged = log_text().size();
    if (!c.too_big) {
      EXPECT_NO_THROW(p->VrdlScriptParse("PRODUCT_CONFIG"));
      EXPECT_FALSE(p->oversize_file);
      continue;
    }
    EXPECT_STREQ(translation_error(*this, *p).what(), "FW TOO BIG");
    const std::string told = fmt::format(
        "swrite: param.bin ({} bytes) does not fit partition fw0_param (4096 bytes, 0x4000..0x4fff): {} "
        "bytes too many",
        c.param_size, c.param_size - 0x1000);
    EXPECT_EQ(count_if_lines(log_text().substr(logged), told), 2) << "an error record and a shown line\n"
                                                                  << log_text().substr(logged);
    ASSERT_TRUE(p->oversize_file);
    EXPECT_EQ(p->oversize_file->file, "param.bin");
    // For the 256 KiB file the excess is 0x40000 - 0x1000 = 258048 bytes; for 0x1001 it is 1.
    EXPECT_EQ(p->oversize_file->excess(), static_cast<long long>(c.param_size - 0x1000));
  }
}

// Erases and writes whose range comes from a partition record, against the
// partitions that the run keeps; lines with their own addresses stay.
TEST_F(ProductionTest, RangesFromAPartitionLeaveTheKeptPartitionsAlone) {
  // These ranges are those of the altered package: put_user_over_factory places nvram_user at
  // 0x36000, so it shares 0x36000..0x36fff with nvram_factory_rw. In the plain package the two
  // only adjoin, and no erase of one would meet the other.
  const std::string factory = "nvram_factory_rw (0x35000..0x36fff)";
  const std::string user = "nvram_user (0x36000..0x37fff)";
  struct Case {
    const char* what;
    std::string script;
    bool keep_factory, keep_user;
    std::string fault;  // empty: the translation succeeds
  };
  // clear_history erases the partitions that are not kept, so keeping just one of the two makes
  // the other's erase run into it. A swrite at a partition's first address takes that partition's
  // range, and its own keep flag does not stop it, only that of another partition it meets. The
  // last script names 0x34000, where no partition starts, and gives serase its own range, so
  // neither is refused.
  for (const Case& c : std::vector<Case>{
           {"the user erase over kept factory data", "sinit\nclear_history\n", true, false,
            "line 2: clear_history: the erase of 0x36000..0x37fff for partition " + user +
                " meets partition " + factory + ", which this run keeps (KEEP_FACTORY_DATA)"},
           {"the factory erase over kept user data", "sinit\nclear_history\n", false, true,
            "line 2: clear_history: the erase of 0x35000..0x36fff for partition " + factory +
                " meets partition " + user + ", which this run keeps (KEEP_USER_DATA)"},
           {"both kept: nothing erased", "sinit\nclear_history\n", true, true, ""},
           {"the user file written over kept factory data", "sinit\nswrite 0x36000 0 user.bin\n", true, false,
            "line 2: swrite: the erase of 0x36000..0x37fff for partition " + user + " meets partition " +
                factory + ", which this run keeps (KEEP_FACTORY_DATA)"},
           {"a kept partition's own file is its line's to write", "sinit\nswrite 0x35000 0 factory.bin\n",
            true, false, ""},
           {"but not over another kept one", "sinit\nswrite 0x35000 0 factory.bin\n", true, true,
            "line 2: swrite: the erase of 0x35000..0x36fff for partition " + factory + " meets partition " +
                user + ", which this run keeps (KEEP_USER_DATA)"},
           {"an explicit address stays as written",
            "sinit\nswrite 0x34000 0 user.bin\nserase 0x35000 0x1000 0\n", true, true, ""}}) {
    SCOPED_TRACE(c.what);
    auto p = parsed(package(c.script, put_user_over_factory));
    p->keep_factory_data = c.keep_factory;
    p->keep_user_data = c.keep_user;
    const std::size_t logged = log_text().size();
    if (c.fault.empty()) {
      EXPECT_NO_THROW(p->VrdlScriptParse("PRODUCT_CONFIG"));
      continue;
    }
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL");
    // The comparison is exact: the refusal is the fault followed by the line saying that the
    // device was not touched, with nothing else shown.
    EXPECT_EQ(shown_refusal(log_text().substr(logged)),
              (std::vector<std::string>{c.fault, "the device was not touched"}));
  }
}

TEST_F(ProductionTest, TheWholeStorageEraseOfKeptFactoryDataIsSaidOnce) {
  const std::string told =
      "ERASE_ENTIRE_STORAGE: the whole storage is erased, and with it partition nvram_factory_rw "
      "(0x35000..0x36fff), although the package keeps factory data (KEEP_FACTORY_DATA)";
  struct Case {
    bool erase_entire, keep_factory;
    int times;
  };
  // The notice needs both flags: without the whole-storage erase nothing is lost, and without the
  // keep flag the loss is no contradiction.
  for (const Case& c : std::vector<Case>{{true, true, 1}, {true, false, 0}, {false, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.erase_entire << c.keep_factory);
    auto p = parsed(package("sinit\nsinit 1\nsinit\nswrite 0x4000 0 param.bin\n"));
    p->erase_entire_storage = c.erase_entire;
    p->keep_factory_data = c.keep_factory;
    // Noted before both translations, so a notice repeated by the second one would raise the count
    // from 2 to 4.
    const std::size_t logged = log_text().size();
    p->VrdlScriptParse("PRODUCT_CONFIG");
    // A warning record and a shown line; a second translation says nothing more.
    p->VrdlScriptParse("PRODUCT_CONFIG");
    EXPECT_EQ(count_if_lines(log_text().substr(logged), told), 2 * c.times) << log_text().substr(logged);
    // The erase stays.
    EXPECT_EQ(words_of(p->vrdl_cmd_list).at(1) == (Words{"serase", "0", "0xFFFFFFFF", "0"}), c.erase_entire);
  }
}

}  // namespace
}  // namespace vrdl::upgradetest

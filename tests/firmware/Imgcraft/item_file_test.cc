// The configuration-item file format on its own: reading chosen blocks,
// laying patches over defaults, cutting items out, writing new items, and the
// bounds that keep every one of them inside the bytes it is given.
#include "Imgcraft/item_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Imgcraft/config_pattern.h"
#include "testkit/thrown.h"
#include "testpkg/item_writer.h"

namespace vrdl {
namespace {

using testpkg::item_file;

using testkit::thrown_by;
using ::testing::HasSubstr;

Bytes counting(std::size_t n, std::uint8_t from = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

struct Lines {
  std::vector<std::string> lines;
  DebugLine sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

const ItemFileNames kNames{"default.cfg", "new.cfg"};

TEST(ConfigPattern, PiecesNamesAndNumbers) {
  ConfigPattern p;
  ASSERT_TRUE(add_config_pattern("SPP_UUID,0x05,0,38;;console_uart,5,40,4;", p));
  EXPECT_EQ(p, (ConfigPattern{{"SPP_UUID", {5, 0, 38}}, {"CONSOLE_UART", {5, 40, 4}}}));

  ConfigPattern q;
  ASSERT_TRUE(add_config_pattern(" x , 1 , 2 , 3 , 4 ; y,010,0b11,-1 ; X,7,8,9", q));
  // Fields after the fourth are ignored; a later piece of a name replaces it.
  EXPECT_EQ(q, (ConfigPattern{{"X", {7, 8, 9}}, {"Y", {8, 3, -1}}}));
}

TEST(ConfigPattern, ShortPieceStopsAndBadNumberThrows) {
  ConfigPattern p;
  EXPECT_FALSE(add_config_pattern("A,1,2,3;X,1,2;B,4,5,6", p));
  EXPECT_EQ(p, (ConfigPattern{{"A", {1, 2, 3}}}));  // what came before the short piece stays

  const auto bad = thrown_by([] {
    ConfigPattern r;
    add_config_pattern("A,08,0,4", r);
  });
  EXPECT_EQ(bad.kind, "ValueError");
  EXPECT_THAT(bad.text, HasSubstr("'08'"));
  EXPECT_THAT(bad.text, HasSubstr("A,08,0,4"));
}

TEST(ItemFileReader, TakesWantedBlocksAndSkipsTheOthersData) {
  const Bytes file = item_file({{5, 0, 4, counting(4, 0x10)},
                                 {6, 0, 3, counting(3, 0x20)},
                                 {5, 8, 2, counting(2, 0x30)},
                                 {7, 1, 1, counting(1, 0x40)}});
  const ItemBlocks got = read_item_entries(file, {5, 7, 9}, "f.cfg");
  EXPECT_EQ(got, (ItemBlocks{{5, {{0, 4, counting(4, 0x10)}, {8, 2, counting(2, 0x30)}}}, {7, {{1, 1, {0x40}}}}}));
  EXPECT_TRUE(read_item_entries(file, {}, "f.cfg").empty());
}

TEST(ItemFileReader, DataCutShortByTheFileEndIsClipped) {
  Bytes file = item_file({{5, 0, 8, counting(8)}, {6, 0, 4, counting(4)}});
  file.resize(16 + 8 + 6);  // block 5 keeps 6 of its 8 bytes, block 6 none of its 4
  const ItemBlocks got = read_item_entries(file, {5, 6}, "f.cfg");
  EXPECT_EQ(got.at(5).front().data, counting(6));
  EXPECT_EQ(got.at(5).front().length, 8);
  EXPECT_TRUE(got.at(6).front().data.empty());
}

TEST(ItemFileReader, TruncatedHeadOrIdWordsAreFormatErrorsNamingTheFile) {
  const Bytes whole = item_file({{5, 0, 4, counting(4)}, {6, 0, 4, counting(4)}});
  for (std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{23}}) {
    const Bytes cut(whole.begin(), whole.begin() + size);
    const auto e = thrown_by([&] { read_item_entries(cut, {5}, "short.cfg"); });
    EXPECT_EQ(e.kind, "FormatError") << size;
    EXPECT_THAT(e.text, HasSubstr("'short.cfg'")) << size;
  }
  // total_item claims more id words than the file holds.
  Bytes liar = item_file({});
  put_le16(liar.data() + 14, 0xFFFF);
  EXPECT_EQ(thrown_by([&] { read_item_entries(liar, {1}, "liar.cfg"); }).kind, "FormatError");
}

TEST(ItemMerge, PatchesLandWithinTheLimitAndTheLaterOneWins) {
  const ItemBlocks defaults = read_item_entries(
      item_file({{5, 0, 64, Bytes(64, 0)}, {5, 0, 4, Bytes(4, 0xEE)}, {9, 0, 2, {1, 2}}}), {5, 9}, "d");
  const ItemBlocks patches = read_item_entries(item_file({{5, 40, 4, {0x00, 0x10, 0x0E, 0x00}},
                                                           {5, 62, 4, {9, 9, 9, 9}},
                                                           {5, 0, 2, {0xAA, 0xAA}},
                                                           {5, 1, 1, {0xBB}},
                                                           {8, 0, 1, {0x77}}}),
                                               {5, 8, 9}, "n");
  Lines log;
  const auto blocks = merge_item_blocks(defaults, patches, kNames, log.sink());
  ASSERT_EQ(blocks.size(), 2u);  // no block 8: it has no default
  const Bytes uart = take_config_item(blocks, "CONSOLE_UART", {5, 40, 4}, kNames);
  EXPECT_EQ(get_le32(uart.data()), 921600u);
  EXPECT_EQ(take_config_item(blocks, "X", {5, 0, 3}, kNames), (Bytes{0xAA, 0xBB, 0x00}));  // the later patch wins
  EXPECT_EQ(blocks.at(5).size(), 64u);  // the second default entry of block 5 counts for nothing
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Illegal new config data, cid 5, offset 62, length 4"}));
}

TEST(ItemMerge, AcceptedPatchPastTheBlockOrItsOwnDataIsAnIndexError) {
  // A default entry at offset 8: its block holds 16 bytes but the limit is 24,
  // so a patch at 16..23 passes the limit test and would write past the block.
  const ItemBlocks shifted = read_item_entries(item_file({{5, 8, 16, counting(16)}}), {5}, "d");
  const ItemBlocks past = read_item_entries(item_file({{5, 16, 8, counting(8)}}), {5}, "n");
  const auto e1 = thrown_by([&] { merge_item_blocks(shifted, past, kNames, {}); });
  EXPECT_EQ(e1.kind, "IndexError");
  EXPECT_THAT(e1.text, HasSubstr("'new.cfg'"));
  EXPECT_THAT(e1.text, HasSubstr("block 5"));

  // A patch file that ends inside the patch's data.
  const ItemBlocks whole = read_item_entries(item_file({{5, 0, 16, counting(16)}}), {5}, "d");
  Bytes cut = item_file({{5, 4, 8, counting(8)}});
  cut.resize(cut.size() - 3);
  const auto e2 = thrown_by([&] { merge_item_blocks(whole, read_item_entries(cut, {5}, "n"), kNames, {}); });
  EXPECT_EQ(e2.kind, "IndexError");
  EXPECT_THAT(e2.text, HasSubstr("holds only 5 bytes"));
}

TEST(ItemMerge, ItemsAreCutFromTheirBlockWithinItsBounds) {
  const std::map<long long, Bytes> blocks{{5, counting(10)}};
  struct Case {
    ConfigItemPlace place;
    Bytes want;
  };
  const std::vector<Case> cases = {
      {{5, 2, 3}, {2, 3, 4}},
      {{5, 8, 4}, {8, 9}},   // fewer where the block ends
      {{5, 10, 4}, {}},      // nothing from beyond the end
      {{5, 4000, 4}, {}},
      {{5, 0, 0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(take_config_item(blocks, "I", c.place, kNames), c.want) << c.place.offset;

  const auto missing = thrown_by([&] { take_config_item(blocks, "SPP_UUID", {6, 0, 4}, kNames); });
  EXPECT_EQ(missing.kind, "KeyError");
  EXPECT_THAT(missing.text, HasSubstr("'SPP_UUID'"));
  EXPECT_THAT(missing.text, HasSubstr("block 6"));
  EXPECT_THAT(missing.text, HasSubstr("'default.cfg'"));
  for (ConfigItemPlace neg : {ConfigItemPlace{5, -3, 2}, ConfigItemPlace{5, 2, -1}}) {
    const auto e = thrown_by([&] { take_config_item(blocks, "VERSION_CODE", neg, kNames); });
    EXPECT_EQ(e.kind, "ValueError");
    EXPECT_THAT(e.text, HasSubstr("'VERSION_CODE'"));
  }
}

// The old image: total_len 24, one id word (block 5, offset 0, length 4).
Bytes small_image() { return item_file({{5, 0, 4, {0xDE, 0xAD, 0xBE, 0xEF}}}); }

TEST(ItemWriter, NewItemGoesAfterTheOldIdWordsAndData) {
  const Bytes old = small_image();
  ASSERT_EQ(old.size(), 24u);
  const Bytes data{0xAA, 0xBB};
  Lines log;
  const Bytes image = insert_config_items(old, {{"NEW", {7, 2, 4}, data}}, 64, log.sink());

  Bytes want(64, 0);
  std::copy_n(old.begin(), 12, want.begin());  // magic and the u32 word unchanged
  put_le16(want.data() + 12, 32);
  put_le16(want.data() + 14, 2);
  std::copy_n(old.begin() + 16, 4, want.begin() + 16);  // the old id word stays at 16
  put_le32(want.data() + 20, 7 | (2 << 8) | (4 << 20));
  std::copy_n(old.begin() + 20, 4, want.begin() + 24);  // the old data moves from 20 to 24
  want[28] = 0xAA;
  want[29] = 0xBB;  // 30 and 31 stay zero, and so does 32..63
  EXPECT_EQ(image, want);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"head offset: 20, data offset: 28, date len: 2"}));
  EXPECT_EQ(old, small_image());  // the old image is not changed

  const Bytes tight = insert_config_items(old, {{"NEW", {7, 2, 4}, data}}, 16, {});
  EXPECT_EQ(tight, Bytes(want.begin(), want.begin() + 32));

  // The reader reads what the writer wrote.
  EXPECT_EQ(read_item_entries(image, {5, 7}, "new"),
            (ItemBlocks{{5, {{0, 4, {0xDE, 0xAD, 0xBE, 0xEF}}}}, {7, {{2, 4, {0xAA, 0xBB, 0, 0}}}}}));
}

TEST(ItemWriter, LongDataIsCutToTheSlotAndSeveralItemsFollowInOrder) {
  const Bytes image =
      insert_config_items(small_image(), {{"A", {1, 0, 2}, Bytes{1, 2, 3, 4}}, {"B", {2, 5, 3}, Bytes{9}}}, 1, {});
  EXPECT_EQ(image.size(), 24u + 8 + 5);
  EXPECT_EQ(read_item_entries(image, {1, 2, 5}, "x"),
            (ItemBlocks{{1, {{0, 2, {1, 2}}}}, {2, {{5, 3, {9, 0, 0}}}}, {5, {{0, 4, {0xDE, 0xAD, 0xBE, 0xEF}}}}}));
}

TEST(ItemWriter, LayoutsTheFormatCannotHoldAreRefused) {
  const Bytes old = small_image();
  const Bytes d{1};
  struct Case {
    const char* what;
    Bytes image;
    ConfigItemPlace place;
    long long align;
    const char* kind;
  };
  Bytes long_len = old;
  put_le16(long_len.data() + 12, 25);  // total_len beyond the image
  Bytes low_len = old;
  put_le16(low_len.data() + 12, 19);  // total_len inside the id words
  Bytes full = item_file({{1, 0, 4000, Bytes(4000, 0)}});
  const std::vector<Case> cases = {
      {"image shorter than its head", Bytes(old.begin(), old.begin() + 15), {1, 0, 1}, 4, "FormatError"},
      {"image shorter than total_len", long_len, {1, 0, 1}, 4, "FormatError"},
      {"total_len below head and id words", low_len, {1, 0, 1}, 4, "FormatError"},
      {"block id 256", old, {256, 0, 1}, 4, "ValueError"},
      {"block id -1", old, {-1, 0, 1}, 4, "ValueError"},
      {"offset 4096", old, {1, 4096, 1}, 4, "ValueError"},
      {"offset -1", old, {1, -1, 1}, 4, "ValueError"},
      {"length 4096", old, {1, 0, 4096}, 4, "ValueError"},
      {"length -1", old, {1, 0, -1}, 4, "ValueError"},
      {"alignment 0", old, {1, 0, 1}, 0, "ZeroDivisionError"},
      {"alignment -4", old, {1, 0, 1}, -4, "ValueError"},
  };
  for (const auto& c : cases) {
    const auto e = thrown_by([&] { insert_config_items(c.image, {{"ITEM", c.place, d}}, c.align, {}); });
    EXPECT_EQ(e.kind, c.kind) << c.what;
  }
  EXPECT_THAT(thrown_by([&] { insert_config_items(old, {{"BIG_ID", {300, 0, 1}, d}}, 4, {}); }).text,
              HasSubstr("'BIG_ID'"));

  // A total_len beyond the u16 field fails instead of wrapping: 24 old bytes,
  // 16376 empty items and one of 3 bytes make exactly 65535; one byte more
  // does not fit.
  std::vector<ItemToInsert> many(16376, ItemToInsert{"NIL", {1, 0, 0}, d});
  many.push_back({"LAST", {1, 0, 3}, d});
  const Bytes fits = insert_config_items(old, many, 1, {});
  EXPECT_EQ(fits.size(), 65535u);
  EXPECT_EQ(read_item_file_head(fits, "fits").total_len, 65535);
  EXPECT_EQ(read_item_file_head(fits, "fits").total_item, 16378);
  many.back().place.length = 4;
  EXPECT_EQ(thrown_by([&] { insert_config_items(old, many, 1, {}); }).kind, "FormatError");
  std::vector<ItemToInsert> big(16, ItemToInsert{"BIG", {1, 0, 4095}, d});
  EXPECT_EQ(thrown_by([&] { insert_config_items(old, big, 1, {}); }).kind, "FormatError");
}

}  // namespace
}  // namespace vrdl

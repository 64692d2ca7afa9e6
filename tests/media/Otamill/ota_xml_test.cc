// ota.xml: the exact bytes, what xmllint and our reader make of them, and the
// items that XML cannot carry.
#include "Otamill/ota_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "golden_xml.h"
#include "ota_reader.h"
#include "testkit/tempdir.h"
#include "treeread/treeread.h"

namespace vrdl {
namespace {

using ::testing::HasSubstr;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

const VersionItems kThreeItems{
    {"board_name", "quib_RTQ"}, {"version_name", "1.0.0"}, {"version_code", "1.0.0"}};

using otatest::kGoldenXml;

// xmllint_accepts takes a path, so the bytes go to a file first. `dir` must stay in scope until
// the call returns, because the file lies inside it.
bool lint(const Bytes& xml) {
  testkit::TempDir dir;
  testkit::write_bytes(dir / "ota.xml", xml);
  return otatest::xmllint_accepts((dir / "ota.xml").string());
}

TEST(OtaXmlTest, ThreeItemsGiveTheGoldenDescription) {
  Bytes xml = build_ota_xml(kThreeItems, {});
  EXPECT_EQ(text_of(xml), kGoldenXml);
  // Checked apart from the text, so a change to kGoldenXml that alters its length fails here too.
  EXPECT_EQ(xml.size(), 297u);
  EXPECT_TRUE(lint(xml));
}

TEST(OtaXmlTest, PartitionEntriesFollowTheirCount) {
  // One entry with two items. 4096LL takes the integer form of the value and must come out as
  // plain decimal text, the same as a string "4096" would.
  Bytes xml = build_ota_xml(kThreeItems, {{{"name", "app"}, {"size", 4096LL}}});
  EXPECT_TRUE(lint(xml));
  const std::string text = text_of(xml);
  EXPECT_THAT(text, HasSubstr("    <partitionsNum>1</partitionsNum>\n"
                              "    <partition>\n"
                              "      <name>app</name>\n"
                              "      <size>4096</size>\n"
                              "    </partition>\n"
                              "  </partitions>\n"));
}

TEST(OtaXmlTest, ValuesReadBackAsWritten) {
  // The values cover a negative integer, an empty string, the characters that need escaping, white
  // space that must survive, and UTF-8 sequences of two bytes (C3 BC) and four (F0 9F 99 82), in a
  // name as well as in values.
  const VersionItems items{{"major", 1LL},
                           {"minor", -2LL},
                           {"empty", ""},
                           {"marks", "a&b <c> d"},
                           {"lines", "one\ttwo\nthree"},
                           {"caf\xC3\xA9", "\xC3\xBC\xF0\x9F\x99\x82"}};
  Bytes xml = build_ota_xml(items, {});
  EXPECT_TRUE(lint(xml));
  EXPECT_THAT(text_of(xml), HasSubstr("    <empty />\n"));
  EXPECT_THAT(text_of(xml), HasSubstr("<marks>a&amp;b &lt;c&gt; d</marks>"));

  // The checks above look at the escaped text. Reading it back undoes the escapes, so the
  // comparison below is with the original values.
  Treeread reader;
  reader.open_xml(text_of(xml));
  auto children = reader.enumerate_subroot("firmware_version")[0]->children;
  // This must stop the test when it fails, since the loop below indexes `children` by the length
  // of `want`.
  ASSERT_EQ(children.size(), items.size());
  const std::vector<std::pair<std::string, std::string>> want{{"major", "1"},
                                                              {"minor", "-2"},
                                                              {"empty", ""},
                                                              {"marks", "a&b <c> d"},
                                                              {"lines", "one\ttwo\nthree"},
                                                              {"caf\xC3\xA9", "\xC3\xBC\xF0\x9F\x99\x82"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(children[i]->tag, want[i].first);
    // An element without content may have no text at all, so a missing text counts as "", which
    // the "empty" item needs.
    EXPECT_EQ(children[i]->text.value_or(""), want[i].second);
  }
}

TEST(OtaXmlTest, ItemsThatXmlCannotCarryAreRefusedByName) {
  // `name` is a VersionScalar so that an integer name can be tried. Byte positions count from 0:
  // in "ok\xC0\x80" the bad sequence starts at byte 2. The U+ codes are decoded characters: C2 85
  // gives (2 << 6) | 5 = 0x85. The value with a zero byte needs its explicit length of 3, or it
  // would end after "a".
  struct Case {
    VersionScalar name, value;
    const char* says;
  } cases[] = {
      {12LL, "34", "item 12: the name is an integer"},
      {"1abc", "x", "\"1abc\": the name is not an XML element name"},
      {"a b", "x", "not an XML element name"},
      {"a<b", "x", "not an XML element name"},
      {"a:b", "x", "not an XML element name"},
      {"", "x", "the name is empty"},
      {"a\xFF", "x", "the name is not valid UTF-8"},
      {"v", "\xFF", "\"v\": the value is not valid UTF-8 (byte 0)"},
      {"v", "ok\xC0\x80", "not valid UTF-8 (byte 2)"},  // overlong NUL
      {"v", "\xED\xA0\x80", "not valid UTF-8"},         // a surrogate
      {"v", "\xE2\x82", "not valid UTF-8"},             // cut short
      {"v", "\xF4\x90\x80\x80", "not valid UTF-8"},     // beyond U+10FFFF
      {"v", "a\x01", "U+0001"},
      {"v", std::string("a\0b", 3), "U+0000"},
      {"v", "a\rb", "U+000D"},
      {"v", "\x7F", "U+007F"},
      {"v", "\xC2\x85", "U+0085"},
      {"v", "\xEF\xBF\xBE", "U+FFFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    try {
      // A good item comes first, so the message has to pick out the second one. ADD_FAILURE
      // records a failure when nothing is thrown.
      build_ota_xml({{"board_name", "quib_RTQ"}, {c.name, c.value}}, {});
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ValueError");
      EXPECT_THAT(e.what(), HasSubstr("firmware_version item"));
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
  // Partition entries follow the same rules and name their entry.
  try {
    // The first entry is valid and the second is not, so "partition 2" shows that entries are
    // counted from 1.
    build_ota_xml(kThreeItems, {{{"ok", "1"}}, {{"bad name", "1"}}});
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("partition 2 item \"bad name\""));
  }
}

}  // namespace
}  // namespace vrdl

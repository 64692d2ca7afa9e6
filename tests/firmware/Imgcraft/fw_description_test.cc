// The firmware description on its own: what is read from the document, the
// partition lookup, and the documents that must fail.
#include "Imgcraft/fw_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/tempdir.h"
#include "testkit/thrown.h"

namespace vrdl {
namespace {

using testkit::thrown_by;
using ::testing::HasSubstr;
using namespace std::string_literals;

FwDescription parse(const std::string& text) { return parse_fw_description(as_bytes(text)); }

// The document mixes valid entries with near misses: a repeated element, a partition outside the
// table, a foreign element inside it, a field with a child element, and a second table. Partitions
// two and three share a file name, so that a lookup has two candidates.
const char* kDocument = R"(<?xml version="1.0"?>
<firmware kind="ignored">
  <descirption>  demo board  </descirption>
  <descirption>second is ignored</descirption>
  <disk_size>0x100000</disk_size>
  <firmware_version><major> 1 </major><minor>02</minor></firmware_version>
  <other><partition><name>not a partition table</name></partition></other>
  <partitions>
    <partition>
      <name>fw0_param</name><file_name>param.bin</file_name><size>0x1000</size>
      <type>NORMAL</type><type>BOOT</type>
    </partition>
    <note>not a partition</note>
    <partition>
      <name> app <sub>child text is not the field's</sub> tail </name>
      <file_name>app.bin</file_name><enable_crc>true</enable_crc>
    </partition>
    <partition><name>copy</name><file_name>app.bin</file_name></partition>
  </partitions>
  <partitions><partition><name>second table</name></partition></partitions>
</firmware>)";

TEST(FwDescription, ReadsTextSizeVersionItemsAndPartitions) {
  const FwDescription d = parse(kDocument);
  EXPECT_EQ(d.disk_size, 1048576);
  // Three counts the partition elements of the first table alone. The note, the one below "other"
  // and the second table add nothing.
  EXPECT_EQ(d.partition_count, 3u);
  EXPECT_EQ(std::get<std::string>(d.info.at("descirption")), "demo board");
  EXPECT_EQ(std::get<long long>(d.info.at("disk_size")), 1048576);
  // Version items land in the same table as the top entries, under their own tags. They stay text
  // after stripping, so "02" keeps its zero, while disk_size is stored as a number.
  EXPECT_EQ(std::get<std::string>(d.info.at("major")), "1");
  EXPECT_EQ(std::get<std::string>(d.info.at("minor")), "02");
  // The five are descirption, disk_size, major, minor and partitions. Neither firmware_version nor
  // the unknown element gets an entry of its own.
  EXPECT_EQ(d.info.size(), 5u);

  const auto& list = std::get<PartitionList>(d.info.at("partitions"));
  ASSERT_EQ(list.size(), 3u);
  // Partition fields are kept as written: the size stays the text "0x1000" and is not converted as
  // disk_size is.
  EXPECT_EQ(list[0], (PartitionRecord{{"name", "fw0_param"}, {"file_name", "param.bin"}, {"size", "0x1000"},
                                      {"type", "BOOT"}}));  // a later field of one tag replaces the earlier
  // The " tail " after the child element is dropped as well, so the value ends where the first
  // child begins.
  EXPECT_EQ(list[1].at("name"), "app");                   // the field's own text only, stripped

  // The lookups need a named optional that outlives them, because the result refers to a record
  // inside it and the next check compares addresses.
  const std::optional<DescriptionTable> info = d.info;
  // The stored record itself, not a copy.
  EXPECT_EQ(&find_partition(info, "file_name", "app.bin"), &std::get<PartitionList>(info->at("partitions"))[1]);
  EXPECT_EQ(find_partition(info, "file_name", "app.bin").at("name"), "app");  // the first of two
  EXPECT_EQ(find_partition(info, "type", "BOOT").at("name"), "fw0_param");
  EXPECT_TRUE(find_partition(info, "file_name", "APP.BIN").empty());  // exact, case-sensitive
  // The wanted value is not stripped before comparing, so the trailing space prevents a match.
  EXPECT_TRUE(find_partition(info, "enable_crc", "true ").empty());
  // A field that a record lacks does not count as equal to an empty text.
  EXPECT_TRUE(find_partition(info, "no_such_field", "").empty());
  EXPECT_TRUE(find_partition(std::nullopt, "name", "app").empty());
}

// The prefix picks the base, and a bare leading zero means octal, so "010" is 8. Surrounding space
// and a sign are accepted, and "-0b11" comes back as -3 without a range error.
TEST(FwDescription, IntegerTextsOfDiskSize) {
  struct Case {
    const char* text;
    long long value;
  };
  const std::vector<Case> cases = {{"0x100000", 1048576}, {"1048576", 1048576}, {" 0o10 ", 8},
                                   {"010", 8},            {"-0b11", -3},        {"\n0X1F\t", 31}};
  for (const auto& c : cases)
    EXPECT_EQ(parse(std::string("<r><disk_size>") + c.text + "</disk_size></r>").disk_size, c.value) << c.text;
  // "08" fails because 8 is no octal digit, and "0x" because no digit follows the prefix. The
  // empty text makes an element without text, which must give the same kind of error and also name
  // disk_size.
  for (const char* bad : {"08", "1.5", "0x", "1 MiB", ""}) {
    const auto e = thrown_by([&] { parse(std::string("<r><disk_size>") + bad + "</disk_size></r>"); });
    EXPECT_EQ(e.kind, "ValueError") << bad;
    EXPECT_THAT(e.text, HasSubstr("disk_size")) << bad;
  }
}

TEST(FwDescription, NulPaddingAndSurroundingSpaceAreDropped) {
  // The s suffix keeps the embedded zero bytes. As a plain literal the text would end at its first
  // byte and the string would be empty.
  std::string text = "\0\0 \n<r><disk_size>7</disk_size></r>\r\n \0\0\0\0"s;
  EXPECT_EQ(parse(text).disk_size, 7);
  // A root without children is a valid document: the table is empty and disk_size stays unset.
  EXPECT_EQ(parse("<r/>").info.size(), 0u);
  EXPECT_FALSE(parse("<r/>").disk_size);
}

TEST(FwDescription, ElementsWithoutTextFailNamingElementAndPartition) {
  // A single space is still a text and strips to an empty value. The cases below have no text at
  // all, and that is the error.
  EXPECT_EQ(std::get<std::string>(parse("<r><descirption> </descirption></r>").info.at("descirption")), "");
  struct Case {
    const char* doc;
    const char* named;
  };
  // The last case shows that partitions are numbered from 1 in the message: the first is valid,
  // and the failing one is reported as partition 2.
  const std::vector<Case> cases = {
      {"<r><descirption/></r>", "<descirption>"},
      {"<r><descirption></descirption></r>", "<descirption>"},
      {"<r><disk_size/></r>", "<disk_size>"},
      {"<r><firmware_version><build/></firmware_version></r>", "version item <build>"},
      {"<r><partitions><partition><name>a</name></partition><partition><size/></partition></partitions></r>",
       "field <size> of partition 2"},
  };
  for (const auto& c : cases) {
    const auto e = thrown_by([&] { parse(c.doc); });
    EXPECT_EQ(e.kind, "ValueError") << c.doc;
    EXPECT_THAT(e.text, HasSubstr(c.named)) << c.doc;
  }
}

TEST(FwDescription, VersionItemsMayShadowOtherEntries) {
  // A version item named like an entry replaces it, except that a real
  // partition table replaces an item named "partitions".
  const FwDescription a = parse(
      "<r><disk_size>16</disk_size><firmware_version><disk_size>big</disk_size><partitions>none</partitions>"
      "</firmware_version></r>");
  // The disk_size member is held apart from the table entry, so it keeps 16 although the entry now
  // reads "big".
  EXPECT_EQ(a.disk_size, 16);
  EXPECT_EQ(std::get<std::string>(a.info.at("disk_size")), "big");
  EXPECT_EQ(std::get<std::string>(a.info.at("partitions")), "none");
  // A text under "partitions" is no table: every lookup finds nothing.
  EXPECT_TRUE(find_partition(a.info, "name", "none").empty());

  const FwDescription b =
      parse("<r><firmware_version><partitions>x</partitions></firmware_version><partitions/></r>");
  // An empty partitions element is no error, unlike an empty text element. It gives a list with no
  // records, which is enough to replace the version item.
  EXPECT_TRUE(std::get<PartitionList>(b.info.at("partitions")).empty());
  EXPECT_TRUE(find_partition(b.info, "name", "x").empty());
}

// The file exists and holds a valid document, so a parser that opened it would succeed. The
// ParseError shows that the path text itself was parsed.
TEST(FwDescription, TextIsNeverTakenAsAPath) {
  testkit::TempDir dir;
  const auto file = dir / "fw.xml";
  testkit::write_text(file, "<r><disk_size>5</disk_size></r>");
  const auto e = thrown_by([&] { parse(file.string()); });
  EXPECT_EQ(e.kind, "ParseError");
  EXPECT_EQ(thrown_by([&] { parse("<r><unclosed></r>"); }).kind, "ParseError");
  EXPECT_EQ(thrown_by([&] { parse(""); }).kind, "ParseError");
}

TEST(FwDescription, TableTextForTheLog) {
  const FwDescription d = parse(
      "<r><descirption>it's</descirption><disk_size>4</disk_size>"
      "<partitions><partition><name>a</name><size>1</size></partition></partitions></r>");
  // Numbers are written bare and texts in single quotes, with a quote inside a text escaped by one
  // backslash.
  EXPECT_EQ(fw_xml_info_text(d.info),
            "{'descirption': 'it\\'s', 'disk_size': 4, 'partitions': [{'name': 'a', 'size': '1'}]}");
}

}  // namespace
}  // namespace vrdl

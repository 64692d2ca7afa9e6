// The translation rules one by one: the storage commands' erases, host file
// names, cell and parameter texts, script text. Production's own tests run
// them through whole scripts of a package.
#include "Upgrade/script_translation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "command_words.h"
#include "core/error.h"

namespace vrdl {
namespace {

using namespace upgrade_script;

// A command line written as text tokens, with "<N>" standing for a buffer
// of N bytes.
using upgradetest::Words;
using upgradetest::words_of;

// A token such as "<100>" becomes 100 bytes of 0xA5, since substr(1, 3) of its five characters is
// "100". Other tokens stay strings, so "0x1000" reaches the translation exactly as a script would
// spell it.
CmdLine line_of(const Words& words) {
  CmdLine line;
  for (const auto& w : words) {
    // "<>" is too short for this test and stays text. Anything in the brackets that does not start
    // as a number makes std::stoul throw, so rows keep plain digits there.
    if (w.size() > 2 && w.front() == '<' && w.back() == '>')
      line.emplace_back(Bytes(std::stoul(w.substr(1, w.size() - 2)), 0xA5));
    else
      line.emplace_back(w);
  }
  return line;
}

ScriptParams params_of(const Words& words) { return line_of(words); }

// A script of storage commands, translated with one erase state, as
// VrdlScriptParse does it.
std::vector<Words> storage_script(const std::vector<Words>& lines, bool erase_entire_storage,
                                  const std::map<std::string, std::uint64_t>& host_files = {}) {
  // One state serves the whole script, which is how a later line knows what an earlier sinit
  // erased. With a fresh state per line, a second "sinit 0" would be followed by a whole erase
  // again.
  StorageEraseState state;
  VrdlCmdList out;
  // A name missing from the map gives nullopt, which plays the host file that is not there; no
  // real file is touched.
  auto file_size = [&](const std::string& name) -> std::optional<std::uint64_t> {
    auto it = host_files.find(name);
    if (it == host_files.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& words : lines) {
    // The command word is cut off, so a lone {"swrite"} gives empty parameters. An empty line must
    // not be passed in, as begin() + 1 would then be past the end.
    const ScriptParams para = params_of(Words(words.begin() + 1, words.end()));
    // Any word other than "sinit" is handled as a write, so scripts given here may hold only sinit
    // and swrite lines.
    if (words[0] == "sinit")
      append_lines(out, init_storage(para, erase_entire_storage, state));
    else
      append_lines(out, write_storage(para, state, file_size));
  }
  return words_of(out);
}

// One table row: `expected` is the complete output in order, so an erase that is missing, extra or
// misplaced fails the row.
struct StorageCase {
  const char* what;
  bool erase_entire_storage;
  std::vector<Words> script;
  std::vector<Words> expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StorageCase. Failures then print the row's description instead of a dump of its bytes.
void PrintTo(const StorageCase& c, std::ostream* os) { *os << c.what; }

// Rows run under the prefix "Table/StorageCommands", so the plain TEST of the same suite name
// further down is listed apart from them.
class StorageCommands : public ::testing::TestWithParam<StorageCase> {};

TEST_P(StorageCommands, ExpandAsExpected) {
  const StorageCase& c = GetParam();
  // Each row is given the host file "image" of 300 bytes; only a row that writes "image" makes use
  // of it.
  EXPECT_EQ(storage_script(c.script, c.erase_entire_storage, {{"image", 300}}), c.expected) << c.what;
}

// The parameters are start, length and partition. The line names no storage, so its place directly
// after a sinit is part of what the rows check.
const Words kWholeErase{"serase", "0", "0xFFFFFFFF", "0"};

INSTANTIATE_TEST_SUITE_P(
    Table, StorageCommands,
    ::testing::Values(
        StorageCase{"sinit without an id", false, {{"sinit"}}, {{"sinit", "0"}}},
        StorageCase{
            "sinit keeps its first parameter only", false, {{"sinit", "1", "extra"}}, {{"sinit", "1"}}},
        StorageCase{"two sinit 0, whole erase after the first",
                    true,
                    {{"sinit", "0"}, {"sinit", "0"}},
                    {{"sinit", "0"}, kWholeErase, {"sinit", "0"}}},
        StorageCase{"0x0 is the storage 0 already erased",
                    true,
                    {{"sinit", "0"}, {"swrite", "0x0", "0", "<8>"}, {"sinit", "0x0"}},
                    {{"sinit", "0"}, kWholeErase, {"swrite", "0x0", "0", "<8>"}, {"sinit", "0x0"}}},
        StorageCase{"each storage is erased whole once",
                    true,
                    {{"sinit", "0"}, {"sinit", "1"}},
                    {{"sinit", "0"}, kWholeErase, {"sinit", "1"}, kWholeErase}},
        StorageCase{"swrite, sinit, swrite: only the first write has its own erase",
                    true,
                    {{"swrite", "0x1000", "0", "<100>"}, {"sinit"}, {"swrite", "0x2000", "0", "<100>"}},
                    {{"serase", "0x1000", "100", "0"},
                     {"swrite", "0x1000", "0", "<100>"},
                     {"sinit", "0"},
                     kWholeErase,
                     {"swrite", "0x2000", "0", "<100>"}}},
        StorageCase{
            "a write to partition 1 after a whole erase gets its own erase",
            true,
            {{"sinit"}, {"swrite", "0x0", "1", "<16>"}},
            {{"sinit", "0"}, kWholeErase, {"serase", "0x0", "16", "1"}, {"swrite", "0x0", "1", "<16>"}}},
        StorageCase{"a write to another storage than the one erased gets its own erase",
                    true,
                    {{"sinit", "0"}, {"sinit", "2"}, {"swrite", "0", "0", "<16>"}},
                    {{"sinit", "0"}, kWholeErase, {"sinit", "2"}, kWholeErase, {"swrite", "0", "0", "<16>"}}},
        StorageCase{"without erase_entire_storage every write is erased",
                    false,
                    {{"sinit"}, {"swrite", "4096", "0", "<10>"}, {"swrite", "0x8000", "00", "<20>", "more"}},
                    {{"sinit", "0"},
                     {"serase", "4096", "10", "0"},
                     {"swrite", "4096", "0", "<10>"},
                     {"serase", "0x8000", "20", "00"},
                     {"swrite", "0x8000", "00", "<20>", "more"}}},
        // The session's check refuses the write (and so the line) later.
        StorageCase{"an unaligned start is erased as written",
                    false,
                    {{"swrite", "0x1003", "0", "<10>"}},
                    {{"serase", "0x1003", "10", "0"}, {"swrite", "0x1003", "0", "<10>"}}},
        StorageCase{"a host file's size",
                    false,
                    {{"swrite", "0", "0", "image"}},
                    {{"serase", "0", "300", "0"}, {"swrite", "0", "0", "image"}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// These scripts run without the whole erase, so each write needs an erase of its own and its
// start, partition and data size have to be read.
TEST(StorageCommandErrors, MalformedLinesNameTheCommand) {
  // In the last row 0x100000000 is 2^32, one more than 32 bits can hold.
  const std::vector<std::vector<Words>> bad = {
      {{"swrite", "0", "0"}},            // no data
      {{"swrite", "zero", "0", "<4>"}},  // start not a number
      {{"swrite", "0", "p", "<4>"}},     // partition not a number
      {{"swrite", "0", "0", "nofile"}},  // a host file that is not there
      {{"swrite", "0x100000000", "0", "<4>"}},
  };
  for (const auto& script : bad) {
    try {
      // The result is dropped because only the throw matters; the next line is reached just when
      // the bad script was accepted.
      storage_script(script, false);
      ADD_FAILURE() << "accepted " << script[0][0] << " " << script[0][1];
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "ValueError");
      // rfind with position 0 can match only at the start, so 0 means the message begins with
      // "swrite:" and a mention further in does not count.
      EXPECT_EQ(std::string(e.what()).rfind(script[0][0] + ":", 0), 0u) << e.what();
    }
  }
}

TEST(StorageCommands, ParametersNoEraseReadsPassAsWritten) {
  // The session refuses what is malformed here, with its own texts.
  EXPECT_EQ(storage_script({{"sinit", "first"}}, false), (std::vector<Words>{{"sinit", "first"}}));
  EXPECT_EQ(storage_script({{"sinit", "<4>"}}, true), (std::vector<Words>{{"sinit", "<4>"}, kWholeErase}));
  // After the whole erase, writes to partition 0 need no erase, so their start and data go unread.
  // The same "zero", 0x100000000 and missing data are refused in the test above, where an erase
  // must be computed.
  EXPECT_EQ(storage_script({{"sinit"},
                            {"swrite", "zero", "0", "<4>"},
                            {"swrite", "0x100000000", "0", "<4>"},
                            {"swrite", "0", "0"},
                            {"swrite"}},
                           true),
            (std::vector<Words>{{"sinit", "0"},
                                kWholeErase,
                                {"swrite", "zero", "0", "<4>"},
                                {"swrite", "0x100000000", "0", "<4>"},
                                {"swrite", "0", "0"},
                                {"swrite"}}));
  // A partition that is no number needs an erase of its own, which reads it.
  EXPECT_THROW(storage_script({{"sinit"}, {"swrite", "0", "p", "<4>"}}, true), Error);
}

TEST(ClearHistory, FactoryFirstAndEachFlagKeepsItsPartition) {
  // The two spans touch: 0x3F0000 + 0x8000 = 0x3F8000. The user length is the same 0x8000 written
  // in decimal, which shows that the texts are copied and not reformatted.
  const PartitionSpan factory{"0x3F0000", "0x8000"};
  const PartitionSpan user{"0x3F8000", "32768"};
  struct Case {
    bool keep_factory, keep_user;
    std::vector<Words> expected;
  };
  const Words f{"serase", "0x3F0000", "0x8000", "0"};
  const Words u{"serase", "0x3F8000", "32768", "0"};
  for (const Case& c :
       std::vector<Case>{{false, false, {f, u}}, {true, false, {u}}, {false, true, {f}}, {true, true, {}}}) {
    EXPECT_EQ(words_of(clear_history(c.keep_factory, c.keep_user, factory, user)), c.expected)
        << c.keep_factory << c.keep_user;
  }
  // A partition that is not given adds no line, even though its keep flag is false.
  EXPECT_EQ(words_of(clear_history(false, false, std::nullopt, user)), (std::vector<Words>{u}));
  EXPECT_TRUE(clear_history(false, false, std::nullopt, std::nullopt).empty());
}

TEST(ScriptNames, BaseNamesAndWhichParametersAreFiles) {
  EXPECT_EQ(base_name("app.bin"), "app.bin");
  EXPECT_EQ(base_name("out/fw/app.bin"), "app.bin");
  EXPECT_EQ(base_name("C:\\fw\\app.bin"), "app.bin");
  // A drive colon ends the folder part just as a slash does, even with no slash after it.
  EXPECT_EQ(base_name("C:app.bin"), "app.bin");
  EXPECT_EQ(base_name("dir/"), "");
  // A dot makes even a number-like text a file name.
  EXPECT_TRUE(names_file("1.2"));
  EXPECT_FALSE(names_file("0x1000"));
  // "spreadx" counts as a read, so the match is on part of the word and ignores case; it is no
  // list of known commands.
  for (const char* name : {"mread", "MREAD", "sread", "SRead", "spreadx"})
    EXPECT_TRUE(is_read_command(name)) << name;
  for (const char* name : {"swrite", "mwrite", "rinfo"}) EXPECT_FALSE(is_read_command(name)) << name;
  for (const char* name : {"swrite", "MWRITE", "ioctl"}) EXPECT_TRUE(sends_data(name)) << name;
  for (const char* name : {"sinit", "version", "serase"}) EXPECT_FALSE(sends_data(name)) << name;
}

TEST(ScriptNames, HostFileNamesWithAFolderPartAreRefused) {
  struct Case {
    Words line;
    bool refused;
  };
  // Reads refuse a folder part even in a dotted name, since that name is where the dump would go.
  // For writes a dotted name passes with its folder, but an undotted path such as "/etc/shadow"
  // does not, and neither does a bare "..".
  const std::vector<Case> cases = {
      {{"mread", "0", "16", "dump.bin"}, false},
      {{"mread", "0", "16", "/tmp/dump.bin"}, true},
      {{"sread", "0", "16", "0", "../dump.bin"}, true},
      {{"SREAD", "0", "16", "0", "out\\dump.bin"}, true},
      {{"mread", "0", "16", "C:dump.bin"}, true},
      {{"swrite", "0", "0", "fw/app.bin"}, false},  // dotted: looked up by its base name
      {{"swrite", "0", "0", "/etc/shadow"}, true},
      {{"mwrite", "0", "..\\secret"}, false},  // dotted: "secret" in the package
      {{"swrite", "0", "0", ".."}, true},
      {{"swrite", "0", "0", "image"}, false},
      {{"version"}, false},
  };
  for (const Case& c : cases) {
    const CmdLine line = line_of(c.line);
    const ScriptParams para(line.begin() + 1, line.end());
    if (c.refused) {
      try {
        check_host_names(c.line[0], para);
        ADD_FAILURE() << "accepted " << c.line.back();
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "ValueError");
        // The message has to quote the refused name, taken here as the last word of the line, so
        // new refused rows must put the offending name last.
        EXPECT_NE(std::string(e.what()).find(c.line.back()), std::string::npos) << e.what();
      }
    } else {
      EXPECT_NO_THROW(check_host_names(c.line[0], para)) << c.line.back();
    }
  }
  // Buffers are data, never names.
  EXPECT_NO_THROW(check_host_names("mread", {std::string("0"), Bytes{'/', '.', '.'}}));
}

TEST(ScriptCells, TextAndNumbersOfKeywordRows) {
  // A numeric cell is written out in decimal, 0x20000 as 131072, while a text cell keeps its own
  // spelling.
  EXPECT_EQ(cell_text(CellValue(0x20000LL), "VRDLS column 1"), "131072");
  EXPECT_EQ(cell_text(CellValue(std::string("0x20000")), "VRDLS column 1"), "0x20000");
  // Neither an empty cell nor a fraction has a command text, so both throw instead of yielding an
  // empty or rounded parameter.
  EXPECT_THROW(cell_text(CellValue(), "VRDLS column 2"), Error);
  EXPECT_THROW(cell_text(CellValue(1.5), "VRDLS column 2"), Error);
  // Spaces around the number are ignored and the 0x prefix is honoured: " 0x20 " gives 32.
  EXPECT_EQ(cell_int(CellValue(std::string(" 0x20 ")), "STORAGE_ID_FILE column 1"), 32);
  EXPECT_EQ(cell_int(CellValue(7LL), "STORAGE_ID_FILE column 1"), 7);
  try {
    cell_int(CellValue(std::string("ram")), "STORAGE_ID_FILE column 1");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "ValueError");
    EXPECT_NE(std::string(e.what()).find("STORAGE_ID_FILE column 1"), std::string::npos);
  }
}

TEST(ScriptText, NulBytesAtBothEndsGo) {
  const Bytes data{0, 0, 's', 'i', 0, 'n', 0, 0};
  // Two NULs go from each end of the 8 bytes and the inner one stays. The explicit length 4 is
  // needed, as a plain literal would stop at "si".
  EXPECT_EQ(script_text(data), std::string("si\0n", 4));
  EXPECT_EQ(script_text(Bytes{0, 0}), "");
  EXPECT_EQ(script_text(Bytes{}), "");
}

TEST(ScriptLines, EmptyLinesOfAContributionAreDropped) {
  VrdlCmdList out{{std::string("sinit")}};
  // The empty lines stand first and last in the contribution, and the line already in `out` must
  // stay ahead of the new one.
  append_lines(out, VrdlCmdList{{}, {std::string("version")}, {}});
  EXPECT_EQ(words_of(out), (std::vector<Words>{{"sinit"}, {"version"}}));
}

}  // namespace
}  // namespace vrdl

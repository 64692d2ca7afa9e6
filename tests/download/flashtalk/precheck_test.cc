// Checking a command list before a run: each line the runner would refuse,
// or that would reach the device with a value its record cannot carry, is
// found without a device, with the script's own line numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flashtalk/command_table.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/vrdl_update.h"
#include "logger/logger.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

// No transport is registered with vrdl_, so whatever the check finds comes from the words and the
// host's files alone. data.bin is 10 bytes long, which the address-limit cases count on, and
// ids.bin has the 128 bytes of one ID record.
class CheckCmdTest : public testing::Test {
 protected:
  // Both levels lie above CRITICAL, which keeps messages up to that level out of the test output.
  CheckCmdTest() : log_("", CRITICAL + 10, CRITICAL + 10), vrdl_(log_) {
    testkit::write_bytes(dir_ / "data.bin", Bytes(10, 0x5A));
    testkit::write_bytes(dir_ / "ids.bin", Bytes(128, 0xFF));
  }
  // An empty name gives the folder itself, which one of the fault cases uses.
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  // The fault Check_CMD finds in `line` (words split at blanks), or "" when
  // it can be run.
  std::string fault(const std::string& text) {
    try {
      const std::vector<ScriptLine> lines = PreparseConfigLines(text);
      // Text that splits into no line or several would otherwise be checked in part or not at all.
      // The returned words are not empty, so a test expecting a pass fails too.
      if (lines.size() != 1) return "not one line";
      vrdl_.Check_CMD(lines[0].tokens);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  testkit::TempDir dir_;
  Logger log_;
  Flashtalk vrdl_;
};

TEST_F(CheckCmdTest, LinesThatCanRunPass) {
  const std::vector<std::string> good = {
      "sinit",
      "sinit 1",
      "serase 0 0xFFFFFFFF 0",  // the whole storage
      "swrite 0x100 1 " + file("data.bin"),
      "swrite 0xFFFFFFF0 0 " + file("data.bin"),  // ends at 0xFFFFFFF9
      "mwrite 0x20000 " + file("data.bin"),
      "mread 0x100 5",    // the read length rounds up
      "sread 0x103 5 0",  // storage reads and erases send their start as given
      "serase 0x103 1 0",
      "mread 0 8 " + file("dump.bin"),
      "sread 0 16 0 " + file("data.bin"),  // an existing dump file is replaced
      "ioctl fw_check 1 2",
      "rinfo READ_SYSDISK_SIZE 8",
      "id",
      "report 8",
      "call 0x20000",
      "switch 0x20000",
      "disconnect REBOOT",
      "version",
      "verify_fw",
      "renew_flash_id " + file("ids.bin"),
      "vrdl_switch " + file("data.bin") + " 0x20000 0x20000",
      "baudrate=921600",
      "PAYLOAD = 4096",
      "MREAD 0 4",  // names are matched without regard to case
  };
  for (const auto& line : good) EXPECT_EQ(fault(line), "") << line;
}

TEST_F(CheckCmdTest, EachFaultIsNamed) {
  struct Case {
    std::string line;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"flash 0", "unknown command flash"},
      {"serase 0",
       "serase: some para is lost! (wrong # args: should be \"serase start_addr erase_length "
       "storage_partition\")"},
      {"mread 08 4",
       "mread: invalid integer: '08' (wrong # args: should be \"mread start_addr length [save_file]\")"},
      {"swrite 0 0 " + file("none.bin"), "File " + file("none.bin") + " NOT exist!"},
      {"swrite 0 0 " + file(""), "File " + file("") + " NOT exist!"},  // a folder is no data file
      {"mwrite 0 none.bin", "File none.bin NOT exist!"},
      {"renew_flash_id none.bin", "ID file none.bin NOT exist!"},
      {"vrdl_switch none.bin 0x20000 0x20000", "File none.bin NOT exist!"},
      {"vrdl_switch " + file("data.bin") + " 0x20000",
       "vrdl_switch: needs the stub, the download address and the run address"},
      {"swrite 0xFFFFFFFC 0 " + file("data.bin"), "ends beyond the 32-bit address space"},
      {"serase 0xFFFFF000 0x2000 0", "ends beyond the 32-bit address space"},
      {"mread 0xFFFFFFF0 0x20", "ends beyond the 32-bit address space"},
      {"mread 0 0x10000000", "mread: length 268435456 is out of range (0 to 134217728)"},
      {"sread 0 16 0x10000", "cmd_para 65536 is out of range"},
      {"serase 0x100000000 1 0", "serase: start_addr 4294967296 is out of range (0 to 4294967295)"},
      {"call -1", "call: address -1 is out of range (0 to 4294967295)"},
      {"sclock 0", "NO storage frequency input!"},
      // Starts that the command would round down to a word.
      {"swrite 0x102 1 " + file("data.bin"),
       "swrite: start_addr 0x102 is not word-aligned: the command would start at 0x100"},
      {"mread 0x103 5", "mread: start_addr 0x103 is not word-aligned: the command would start at 0x100"},
      {"mwrite 0x20001 " + file("data.bin"),
       "mwrite: start_addr 0x20001 is not word-aligned: the command would start at 0x20000"},
      {"vrdl_switch " + file("data.bin") + " 0x20002 0x20000",
       "vrdl_switch: download_addr 0x20002 is not word-aligned: the command would start at 0x20000"},
      {"ioctl BOGUS", "ioctl: unknown mode BOGUS"},
      {"ioctl FW_CHECK 0x100000000", "ioctl: config_data 4294967296 is out of range"},
      {"rinfo BOGUS 8", "rinfo: unknown mode BOGUS"},
      {"id 0x10001", "id: id_length 65537 is out of range (1 to 65536)"},
      {"mread 0 8 " + file("nofolder/dump.bin"), "folder " + file("nofolder") + " does not exist"},
      {"baudrate=fast", "baudrate: invalid integer: 'fast'"},
      {"reboot", "setting reboot has no value"},
  };
  for (const auto& c : cases) {
    const std::string got = fault(c.line);
    EXPECT_NE(got.find(c.fault), std::string::npos) << c.line << "\n  gave: " << got;
  }
}

// The check knows the link's settings by the command table; a setting the
// link had and the table not would be refused as an unknown command.
TEST_F(CheckCmdTest, TheTablesSettingsAreTheLinks) {
  std::size_t settings = 0;
  for (const auto& entry : vrdl_.setting_cmd_Dict) {
    EXPECT_TRUE(flashtalk_detail::is_setting(entry.first)) << entry.first;
    ++settings;
  }
  EXPECT_EQ(settings, 4u);
  EXPECT_FALSE(flashtalk_detail::is_setting("sinit"));
}

TEST_F(CheckCmdTest, DumpFilesThatCouldNotBeMadeAreFaultsNamingWhatStandsThere) {
  fs::create_directory(file("folder.bin"));
  fs::create_symlink(file("folder.bin"), file("link.bin"));
  ASSERT_EQ(::mkfifo(file("fifo.bin").c_str(), 0600), 0);
  EXPECT_NE(fault("mread 0 8 " + file("link.bin")).find("link.bin (through its link to "), std::string::npos);
  EXPECT_NE(fault("mread 0 8 " + file("link.bin")).find(" is a directory, not a regular file"),
            std::string::npos);
  EXPECT_NE(fault("sread 0 8 0 " + file("folder.bin")).find("folder.bin is a directory, not a regular file"),
            std::string::npos);
  EXPECT_NE(fault("sread 0 8 0 " + file("fifo.bin")).find("fifo.bin is a FIFO, not a regular file"),
            std::string::npos);
  // A link to a regular file is followed, as for every output.
  fs::create_symlink(file("data.bin"), file("to-data.bin"));
  EXPECT_EQ(fault("mread 0 8 " + file("to-data.bin")), "");
}

// Blank and comment lines are dropped from the list but still counted: swrite is the second entry,
// yet its number is 4.
TEST(CheckCmdList, FaultsCarryTheScriptsLineNumbers) {
  const std::string script =
      "serase 0x0 0x1000 0\n"
      "\n"
      "// then the image\n"
      "swrite 0x0 0 nofile.bin\n"
      "sinit\n"
      "flash\n";
  const std::vector<ScriptLine> lines = PreparseConfigLines(script);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].number, 4u);
  // The check goes on after a fault, so one pass reports both bad lines, in script order.
  EXPECT_EQ(Check_CMD_List(lines), (std::vector<std::string>{"line 4: File nofile.bin NOT exist!",
                                                             "line 6: unknown command flash"}));
  // An empty result means the list can run, so a script without commands has to give a fault of
  // its own.
  EXPECT_EQ(Check_CMD_List(PreparseConfigLines("# nothing\n")),
            std::vector<std::string>{"the download script holds no command"});
  EXPECT_TRUE(Check_CMD_List(PreparseConfigLines("sinit\nverify_fw\n")).empty());
}

TEST(CheckCmdList, AByteOrderMarkAfterTheStartIsNamedInItsFault) {
  const std::string mark = "\xEF\xBB\xBF";
  // The one at the very start is skipped; the others are named where they stand.
  const std::vector<ScriptLine> lines =
      PreparseConfigLines(mark + "sinit\n" + mark + "disconnect\nswrite 0 0 " + mark + "app.bin\n");
  EXPECT_EQ(Check_CMD_List(lines),
            (std::vector<std::string>{"line 2: unknown command <byte order mark>disconnect",
                                      "line 3: File <byte order mark>app.bin NOT exist!"}));
}

TEST(CheckCmdList, AScriptLineThatGaveSeveralCommandLinesIsToldOnce) {
  const std::vector<ScriptLine> lines = {
      {3, {std::string("serase"), std::string("x"), std::string("1"), std::string("0")}},
      {3, {std::string("swrite"), std::string("x"), std::string("0"), Bytes(4)}},
      {4, {std::string("flash")}}};
  const std::vector<std::string> faults = Check_CMD_List(lines);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].rfind("line 3: serase: invalid integer: 'x'", 0), 0u) << faults[0];
  EXPECT_EQ(faults[1], "line 4: unknown command flash");
}

TEST(CheckCmdList, AFileThatIsNoTextIsOneFaultWithTheLineTheReaderCounts) {
  testkit::TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    std::string fault;  // empty: a text file
  };
  const std::vector<Case> cases = {
      {"a NUL byte", std::string("sinit\nsinit\nsi\0nit\n", 19), "line 3 holds the byte 0x00"},
      // CR LF and a lone CR each end one line; tabs are text.
      {"an escape byte", "sinit\r\n\tsinit\rsinit\r\n\x1b[2J\n", "line 4 holds the byte 0x1b"},
      {"a DEL byte", "sinit\n\x7f", "line 2 holds the byte 0x7f"},
      {"a form feed", "sinit\f\n", "line 1 holds the byte 0x0c"},
      {"text", "sinit\r\n\tverify_fw\rdisconnect\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script = (dir.path() / "s.vrdl").string();
    testkit::write_text(script, c.bytes);
    const DownloadScript read = ReadDownloadScript(script);
    if (c.fault.empty()) {
      EXPECT_FALSE(read.not_text);
      ASSERT_EQ(read.lines.size(), 3u);
      EXPECT_EQ(read.lines[2].number, 3u);
    } else {
      EXPECT_EQ(read.not_text.value_or(""), "download script " + script + " is not a text file: " + c.fault);
      EXPECT_TRUE(read.lines.empty());
    }
  }
}

}  // namespace
}  // namespace vrdl

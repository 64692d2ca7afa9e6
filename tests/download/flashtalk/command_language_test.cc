// The command language: the tables a new session holds, parameter parsing
// and its hint, dispatch and its refusals, and the lazy open of download
// mode with the feature bitmap and the device information.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "flashtalk_fixture.h"

namespace vrdl {
namespace {

using Tokens = std::vector<std::string>;

// Makes a command line of text tokens only. A line with a byte buffer in it has to be built as a
// CmdLine directly.
CmdLine line_of(const Tokens& tokens) { return CmdLine(tokens.begin(), tokens.end()); }

// The commands of the language, as the operator's manual lists them.
struct Command {
  const char* name;
  // The bit's place in the feature bitmap, counted from the lowest bit of byte 0: bit 7 is 0x80 in
  // byte 0, bit 8 is 0x01 in byte 1.
  int feature_bit;
  double timeout;
  const char* failure_text;
  // Counts the command name too, so 3 for mread means the name and two parameters.
  std::size_t min_tokens;
  const char* usage;
  // One flag for each token position, the name included; true asks for an integer. The length
  // matters as well: positions the line leaves out are filled with an empty value up to it, and
  // tokens beyond it pass unconverted.
  std::vector<bool> convert;
};
// The expected values are written out here rather than taken from a session, so a change to the
// session's tables shows up as a failure. The parsing and bitmap tests walk the same list.
const std::vector<Command>& commands_of_the_language() {
  static const std::vector<Command> c = {
      {"version", 1, 1, "OPERATION FAIL", 1, "version", {false}},
      {"mread", 2, 2, "OPERATION FAIL", 3, "mread start_addr length [save_file]", {false, true, true, false}},
      {"mwrite", 3, 2, "OPERATION FAIL", 3, "mwrite start_addr data/sourcefile", {false, true, false}},
      {"sinit", 4, 5, "NO_FLASH_ATTATCHED", 1, "sinit [int_para]", {false, true}},
      {"sclock", 5, 1, "OPERATION FAIL", 2, "sclock frequency", {false, true}},
      {"ioctl", 6, 40, "OPERATION FAIL", 2, "ioctl mode [config_data]", {false, false}},
      {"id", 7, 1, "OPERATION FAIL", 1, "id [id_length]", {false, true}},
      {"sread", 8, 3, "OPERATION FAIL", 4, "sread start_addr length partition [save_file]",
       {false, true, true, true, false}},
      {"swrite", 9, 3, "OPERATION FAIL", 4, "swrite start_addr partition data/source_file",
       {false, true, true, false, true}},
      {"serase", 10, 10, "OPERATION FAIL", 4, "serase start_addr erase_length storage_partition",
       {false, true, true, true}},
      {"call", 11, 1, "OPERATION FAIL", 2, "call address", {false, true}},
      {"report", 12, 1, "OPERATION FAIL", 2, "report result_length", {false, true}},
      {"switch", 13, 1, "OPERATION FAIL", 2, "switch address", {false, true}},
      {"rinfo", 14, 1, "OPERATION FAIL", 3, "rinfo mode length", {false, false, true}},
      {"disconnect", 15, 1, "OPERATION FAIL", 1, "disconnect [type] [para]", {false, false, true}},
  };
  return c;
}

// Names are collected in a set, so a test compares which commands are supported without regard to
// the order of the table.
std::set<std::string> supported(const Flashtalk& s) {
  std::set<std::string> out;
  for (const auto& [name, e] : s.vrdl_cmd_dict)
    if (e.supported) out.insert(name);
  return out;
}

// The exact console text of a refused parameter list. The usage has the table's lower-case name,
// while `cmd` is the name as typed: a line starting with MREAD is quoted as "MREAD" under a usage
// that says mread.
std::string hint(const std::string& error, const std::string& usage, const std::string& cmd) {
  return error + "\nwrong # args: should be \"" + usage + "\"\n\twhile executing\n\t\"" + cmd + "\"\n";
}

using FlashtalkCommandTables = SessionTest;

TEST_F(FlashtalkCommandTables, ANewSessionHoldsTheLanguageWithNothingSupported) {
  const auto& expected = commands_of_the_language();
  // With equal sizes, finding each expected name through at() below also proves that the tables
  // hold no further commands.
  ASSERT_EQ(host_.vrdl_cmd_dict.size(), expected.size());
  ASSERT_EQ(host_.vrdl_cmd_para_dict.size(), expected.size());
  for (const auto& c : expected) {
    SCOPED_TRACE(c.name);
    const auto& entry = host_.vrdl_cmd_dict.at(c.name);
    EXPECT_EQ(entry.feature_bit, c.feature_bit);
    EXPECT_FALSE(entry.supported);
    EXPECT_EQ(entry.timeout, c.timeout);
    EXPECT_EQ(entry.failure_text, c.failure_text);
    EXPECT_TRUE(entry.handler);
    const auto& rule = host_.vrdl_cmd_para_dict.at(c.name);
    EXPECT_EQ(rule.min_tokens, c.min_tokens);
    EXPECT_EQ(rule.usage, c.usage);
    EXPECT_EQ(rule.convert, c.convert);
  }
  std::set<std::string> composites;
  for (const auto& [name, op] : host_.vrdl_composite_cmd_dict) composites.insert(name);
  EXPECT_EQ(composites, (std::set<std::string>{"vrdl_switch", "verify_fw", "renew_flash_id"}));
  EXPECT_EQ(host_.storage_ioctl_para_dict,
            (std::map<std::string, int>{{"FW_UPGRADE_ENTER", 0}, {"FW_UPGRADE_EXIT", 1}, {"IDTABLE_UPDATE", 4},
                                        {"FW_CHECK", 64}}));
  EXPECT_EQ(host_.read_info_para_dict,
            (std::map<std::string, int>{{"READ_SYSDISK_SIZE", 128}, {"READ_PACKAGE_ID", 129}, {"READ_SOFTLOCK_ID", 130}}));
  EXPECT_EQ(host_.disconnect_para_dict, (std::map<std::string, int>{{"CONTINUE", 0}, {"REBOOT", 1}, {"SHUTDOWN", 2}}));

  // Two bytes give bits 0 to 15, just enough for the highest feature bit in use, the 15 of
  // disconnect.
  EXPECT_EQ(host_.cmd_feature_bytes, 2u);
  EXPECT_TRUE(host_.product_mode);
  EXPECT_FALSE(host_.fw_upgrade_debug);
  EXPECT_TRUE(host_.vrdl_switch_support);
  EXPECT_FALSE(host_.vrdl_report_data);
  EXPECT_EQ(host_.nor_id_item, Bytes(128, 0));
  EXPECT_EQ(host_.chipid_key, 0);
  EXPECT_EQ(host_.nor_capacity, 0x80000);
  EXPECT_TRUE(host_.writed_data_list.empty());
  EXPECT_EQ(host_.vrdl_open, 0);
  EXPECT_EQ(host_.device_buffer_size, 2048u);
  EXPECT_TRUE(commands().empty());  // constructing sent nothing
}

// --- parameter parsing ---------------------------------------------------------

using FlashtalkParameterParsing = SessionTest;

TEST_F(FlashtalkParameterParsing, ConvertsFlaggedPositionsAndPassesTheRest) {
  const Para none = std::monostate{};
  auto text = [](const char* s) { return Para(std::string(s)); };
  auto num = [](long long v) { return Para(v); };
  struct Case {
    Tokens line;
    ParaList expected;
  };
  // Integers follow their prefix: 0x100 is 256, 010 is octal 8 and 0b10000 is 16. Positions left
  // out become `none`: sinit alone gives two entries and disconnect alone three. Tokens past the
  // flags stay text, such as the fifth one of mread and the numbers after ioctl's mode.
  const std::vector<Case> cases = {
      {{"MREAD", "0x100", "16"}, {text("MREAD"), num(256), num(16), none}},
      {{"mread", "0x100", "16", "out.bin", "extra"}, {text("mread"), num(256), num(16), text("out.bin"), text("extra")}},
      {{"sinit"}, {text("sinit"), none}},
      {{"sinit", "3"}, {text("sinit"), num(3)}},
      {{"ioctl", "fw_check", "1", "2", "3", "4"},
       {text("ioctl"), text("fw_check"), text("1"), text("2"), text("3"), text("4")}},
      {{"swrite", "0x100", "1", "a.bin"}, {text("swrite"), num(256), num(1), text("a.bin"), none}},
      {{"swrite", "0x100", "1", "a.bin", "010"}, {text("swrite"), num(256), num(1), text("a.bin"), num(8)}},
      {{"disconnect"}, {text("disconnect"), none, none}},
      {{"disconnect", "reboot", "-1"}, {text("disconnect"), text("reboot"), num(-1)}},
      {{"rinfo", "read_package_id", "0b10000"}, {text("rinfo"), text("read_package_id"), num(16)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line[0] + " with " + std::to_string(c.line.size()) + " tokens");
    // Captured for each case to show that a parse that succeeds prints nothing.
    ScopedConsoleCapture quiet;
    const auto got = host_.CMD_Para_Parse(line_of(c.line));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
    EXPECT_EQ(quiet.text(), "");
  }
  // A byte buffer where no conversion is asked passes as it is.
  const auto got = host_.CMD_Para_Parse(CmdLine{std::string("mwrite"), std::string("0x10"), Bytes{1, 2}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (ParaList{text("mwrite"), num(16), Para(Bytes{1, 2})}));
}

TEST_F(FlashtalkParameterParsing, OneTokenShortOfEachMinimumPrintsTheHint) {
  for (const auto& c : commands_of_the_language()) {
    // With a minimum of 1, one token short would be a line without even a name.
    if (c.min_tokens < 2) continue;
    SCOPED_TRACE(c.name);
    // The filler "1" is valid both as an integer and as text, so only the number of tokens can
    // fail. For mread, with a minimum of 3, the line "mread 1" is refused and "mread 1 1" is
    // accepted.
    Tokens line{c.name};
    while (line.size() + 1 < c.min_tokens) line.push_back("1");
    ScopedConsoleCapture capture;
    EXPECT_FALSE(host_.CMD_Para_Parse(line_of(line)));
    EXPECT_EQ(capture.text(), hint("some para is lost!", c.usage, c.name));
    line.push_back("1");  // the minimum itself is enough
    EXPECT_TRUE(host_.CMD_Para_Parse(line_of(line)));
  }
}

TEST_F(FlashtalkParameterParsing, ConversionErrorsShowTheTokenAndTheUsage) {
  // The line is a CmdLine rather than Tokens because one case passes a byte buffer, which is named
  // in the error by its size.
  struct Case {
    CmdLine line;
    std::string expected;
  };
  // 08 fails although it looks like a number: the leading 0 makes it octal, and 8 is no octal
  // digit.
  const std::vector<Case> cases = {
      {line_of({"sclock", "fast"}), hint("invalid integer: 'fast'", "sclock frequency", "sclock")},
      {line_of({"MREAD", "08", "4"}), hint("invalid integer: '08'", "mread start_addr length [save_file]", "MREAD")},
      {CmdLine{std::string("call"), Bytes{1, 2, 3}}, hint("invalid integer: a byte buffer of 3 bytes", "call address", "call")},
      {line_of({"mread", "0x100"}), hint("some para is lost!", "mread start_addr length [save_file]", "mread")},
  };
  for (const auto& c : cases) {
    ScopedConsoleCapture capture;
    EXPECT_FALSE(host_.CMD_Para_Parse(c.line));
    EXPECT_EQ(capture.text(), c.expected);
  }
}

// --- dispatch ---------------------------------------------------------------------

using FlashtalkDispatch = SessionTest;

// The lookup comes after the opening, so an unknown name still costs the two exchanges of an
// opening, the feature bitmap and the device information, and nothing is sent for the name itself.
// A byte buffer in the refused line is shown by its size only.
TEST_F(FlashtalkDispatch, NamesInNeitherTableAreRefusedAfterTheOpen) {
  const auto e = thrown_by([&] { run(CmdLine{std::string("flash"), std::string("1"), Bytes{1, 2}}); });
  EXPECT_EQ(e.text, "OPERATION FAIL");
  EXPECT_NE(console_.find("NOT support command: ['flash', '1', <2 bytes>]!\n"), std::string::npos) << console_;
  EXPECT_TRUE(logged("Operation flash fail!"));
  // The first line of a run opened download mode even so.
  EXPECT_EQ(host_.vrdl_open, 1);
  ASSERT_EQ(commands().size(), 2u);
  EXPECT_EQ(commands()[0].vrdl_cmd, VRDL_GET_COMMAND_FEATURE);
  EXPECT_EQ(commands()[1].vrdl_cmd, VRDL_REPORT_DEVICE_INFO);
}

// The refused line is shown by the system's one rule for outside text:
// characters stay themselves, bytes a terminal would act on are escaped, and
// a quote or backslash inside a token cannot end it.
TEST_F(FlashtalkDispatch, ARefusedLineIsShownEscapedByTheOneRule) {
  // The bytes c3 a9 form one printable UTF-8 character and pass unchanged. The bytes c2 9b are
  // valid UTF-8 too, but they encode the control character U+009B, so both are escaped. The byte
  // ff cannot occur in UTF-8 at all.
  const struct {
    std::string token;
    std::string shown;
  } cases[] = {
      {"flash\xc3\xa9", "'flash\xc3\xa9'"},           // a character
      {"f\x1b[2J\xc2\x9b", "'f\\x1b[2J\\xc2\\x9b'"},  // ESC and a C1 control
      {"bad\xff", "'bad\\xff'"},                      // not UTF-8
      {"it's\\", "'it\\'s\\\\'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Cleared so that output of an earlier case cannot satisfy the search below.
    console_.clear();
    EXPECT_EQ(thrown_by([&] { run(CmdLine{c.token}); }).text, "OPERATION FAIL");
    EXPECT_NE(console_.find("NOT support command: [" + c.shown + "]!\n"), std::string::npos) << console_;
  }
}

TEST_F(FlashtalkDispatch, UpperCaseNamesDispatchAsLowerCase) {
  open();
  device().memory().write(0x100, Bytes{1, 2, 3, 4});
  EXPECT_TRUE(run(line_of({"MREAD", "0x100", "4"})));
  // The whole console text is compared, so neither the opening nor the dispatch may print anything
  // beside the dump: the address in eight hex digits, then the bytes.
  EXPECT_EQ(console_, "\r\n00000100:  01 02 03 04\n");
  // A failure names the command as the tables know it. (The device ends the
  // read short: its own verdict, so the table's text.)
  device().inject(vrdlsim::Fault::short_data(VRDL_READ_MEMORY, 2));
  EXPECT_EQ(thrown_by([&] { run(line_of({"MREAD", "0x100", "4"})); }).text, "OPERATION FAIL");
  EXPECT_TRUE(logged("Operation mread fail!"));
}

// sinit is the one command in the table with a failure text of its own; call stands for those that
// share the general text. Both failures are the device's answer, so the table's text is used and
// not the link's "PROTOCOL TIMEOUT".
TEST_F(FlashtalkDispatch, FailedHandlersRaiseTheirTablesFailureText) {
  open();
  device().inject(vrdlsim::Fault::error_status(VRDL_INIT_STORAGE));
  EXPECT_EQ(thrown_by([&] { run(line_of({"sinit"})); }).text, "NO_FLASH_ATTATCHED");
  EXPECT_TRUE(logged("Operation sinit fail!"));
  device().inject(vrdlsim::Fault::error_status(VRDL_CALL_FUNCTION));
  EXPECT_EQ(thrown_by([&] { run(line_of({"call", "0x20000"})); }).text, "OPERATION FAIL");
  EXPECT_TRUE(logged("Operation call fail!"));
}

TEST_F(FlashtalkDispatch, ErrorsOfHandlersAndParametersPassWithoutTheWarning) {
  open();
  // The 0 converts without trouble, so it is the handler that refuses it and throws its own text.
  EXPECT_EQ(thrown_by([&] { run(line_of({"sclock", "0"})); }).text, "NO storage frequency input!");
  const auto before = commands().size();
  // Here the parser refuses first: it prints the hint, and dispatch throws its own error in place
  // of the table's failure text.
  const auto e = thrown_by([&] { run(line_of({"mread", "0x100"})); });
  EXPECT_EQ(e.text, "command mread: wrong parameters");
  EXPECT_EQ(console_, hint("some para is lost!", "mread start_addr length [save_file]", "mread"));
  EXPECT_EQ(commands().size(), before);  // the handler did not run
  EXPECT_FALSE(logged("fail!"));
}

// These two checks come before the lazy opening, unlike the lookup of an unknown name: nothing is
// written and vrdl_open stays 0.
TEST_F(FlashtalkDispatch, EmptyLinesAndNamesThatAreNotTextSendNothing) {
  EXPECT_EQ(thrown_by([&] { run(CmdLine{}); }).text, "empty command line");
  EXPECT_EQ(thrown_by([&] { run(CmdLine{Bytes{'m'}}); }).text, "command name is not text");
  EXPECT_TRUE(sim_.transport.writes().empty());
  EXPECT_EQ(host_.vrdl_open, 0);
}

TEST_F(FlashtalkDispatch, SupportedCommandsNeedDownloadModeOpen) {
  // The first opening sets the supported flags, and they stay set when vrdl_open goes back to 0.
  // That takes sinit past the support check, so the closed download mode is what stops it. With
  // the flags clear, the line would be refused as not supported.
  open();
  host_.vrdl_open = 0;
  // The device does not open download mode again.
  host_.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  // Not the device's verdict on its storage: the link's failure.
  EXPECT_EQ(thrown_by([&] { run(line_of({"sinit"})); }).text, "PROTOCOL TIMEOUT");
  EXPECT_EQ(console_, "VRDL is NOT connected\n");
  EXPECT_TRUE(logged("Operation sinit fail!"));
  EXPECT_TRUE(
      logged("sinit failed on the link: download mode is not open: the device did not open it within 5 s"));
}

TEST_F(FlashtalkDispatch, CompositeNamesComeFirstWhateverTheBitmap) {
  device().config().feature_bitmap = {0x00, 0x00};
  // Composite commands run even with nothing supported: vrdl_switch finds
  // mwrite unsupported and fails, verify_fw has nothing to check.
  const auto e = thrown_by([&] { run(line_of({"VRDL_SWITCH", "stub.bin", "0x20000", "0x20001"})); });
  EXPECT_EQ(e.text, "OPERATION FAIL");
  EXPECT_EQ(console_.find("NOT support"), std::string::npos);
  EXPECT_TRUE(run(line_of({"verify_fw"})));
  // The composite's own error text comes through unchanged, not replaced by the general failure
  // text.
  EXPECT_EQ(thrown_by([&] { run(line_of({"renew_flash_id", "none.bin"})); }).text, "ID file none.bin NOT exist!");
  EXPECT_TRUE(supported(host_).empty());
}

// --- opening download mode ----------------------------------------------------------

using FlashtalkOpenVrdl = SessionTest;

// Byte 0 holds bits 0 to 7 and byte 1 bits 8 to 15. So 0x02 in byte 0 is bit 1, version, and 0x80
// in byte 1 is bit 15, disconnect. The pair FE FF sets bits 1 to 15, which is every command.
TEST_F(FlashtalkOpenVrdl, TheBitmapSetsTheSupportedFlags) {
  struct Case {
    Bytes bitmap;
    std::set<std::string> expected;
  };
  std::set<std::string> all;
  for (const auto& c : commands_of_the_language()) all.insert(c.name);
  const std::vector<Case> cases = {
      {{0x02, 0x00}, {"version"}},
      {{0xFE, 0xFF}, all},
      {{0x01, 0x80}, {"disconnect"}},  // bit 0 belongs to no command
      // A one-byte reply: byte 1 stays zero, bits 8 to 15 stay clear.
      {{0xFE}, {"version", "mread", "mwrite", "sinit", "sclock", "ioctl", "id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bitmap));
    // Each case needs a session of its own, because the flags of a second opening are added to
    // those of the first.
    Flashtalk session(log_);
    session.interface_register(sim_.transport);
    session.load_math_lib(VRDL_BIN_DIR);
    // Marks download mode as opened by the device, so that Open_Vrdl() need not wait for the
    // device's packet and goes on to the bitmap.
    session.registerd_protocol[LINKWIRE_TYPE_VRDL] = true;
    session.loop_hint = [](std::string_view) {};
    device().config().feature_bitmap = c.bitmap;
    ScopedConsoleCapture quiet;
    session.Open_Vrdl();
    EXPECT_EQ(session.vrdl_open, 1);
    EXPECT_EQ(supported(session), c.expected);
  }
}

// 0x02 sets only bit 1, so version runs and opens download mode. The count taken after it then
// shows that the refused mread sends nothing at all.
TEST_F(FlashtalkOpenVrdl, UnsupportedCommandsAreRefusedBeforeTheDeviceHearsOfThem) {
  device().config().feature_bitmap = {0x02, 0x00};
  EXPECT_TRUE(run(line_of({"version"})));
  const auto before = commands().size();
  EXPECT_EQ(thrown_by([&] { run(line_of({"mread", "0x100", "16"})); }).text, "OPERATION FAIL");
  EXPECT_EQ(console_, "NOT support command: ['mread', '0x100', '16']!\n");
  EXPECT_EQ(commands().size(), before);
}

// The first bitmap, 0x02, gives version and the second, 0x04, gives mread. version stays supported
// although the second bitmap lacks its bit. The other session shares only the log, so its flags
// stay clear.
TEST_F(FlashtalkOpenVrdl, FlagsOfTwoOpeningsAddUpAndStayWithTheirObject) {
  Flashtalk other(log_);
  device().config().feature_bitmap = {0x02, 0x00};
  open();
  host_.vrdl_open = 0;  // as after a disconnect
  device().config().feature_bitmap = {0x04, 0x00};
  open();
  EXPECT_EQ(supported(host_), (std::set<std::string>{"version", "mread"}));
  EXPECT_TRUE(supported(other).empty());
}

TEST_F(FlashtalkOpenVrdl, WaitsForTheDeviceToOpenDownloadModeFirst) {
  host_.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  // The device's request to open a protocol carries the protocol type as four little-endian bytes.
  // It is sent before the command runs, so it is already waiting on the line when the host starts
  // to look for it.
  Bytes type;
  append_le32(type, LINKWIRE_TYPE_VRDL);
  sim_.link.send_fundamental(UART_OPEN_PROTOCOL, type);
  EXPECT_TRUE(run(line_of({"id"})));
  EXPECT_TRUE(host_.registerd_protocol[LINKWIRE_TYPE_VRDL]);
  // The order counts: the bitmap decides whether id may run, the device information follows, and
  // only then is the chip id read.
  ASSERT_EQ(commands().size(), 3u);
  EXPECT_EQ(commands()[0].vrdl_cmd, VRDL_GET_COMMAND_FEATURE);
  EXPECT_EQ(commands()[0].data_length, 2u);  // cmd_feature_bytes
  EXPECT_EQ(commands()[1].vrdl_cmd, VRDL_REPORT_DEVICE_INFO);
  EXPECT_EQ(commands()[1].data_length, 24u);
  EXPECT_EQ(commands()[2].vrdl_cmd, VRDL_READ_STORAGE_CHIPID);
}

// No opening packet is sent here, so the wait runs out before any download command goes out. No
// flag was ever set, so the console says that version is not supported, while the error thrown
// names the real cause, the link.
TEST_F(FlashtalkOpenVrdl, ADeviceThatNeverOpensIsNotAsked) {
  host_.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
  EXPECT_EQ(thrown_by([&] { run(line_of({"version"})); }).text, "PROTOCOL TIMEOUT");
  EXPECT_EQ(console_, "NOT support command: ['version']!\n");
  EXPECT_TRUE(logged("version failed on the link: download mode is not open"));
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(host_.vrdl_open, 0);
}

TEST_F(FlashtalkOpenVrdl, AFailedBitmapReadStillReadsTheDeviceAndOpensAgainNextTime) {
  int checks = 0;
  host_.AffirmPatchVersion = [&](int, int) { ++checks; };
  device().inject(vrdlsim::Fault::silent(VRDL_GET_COMMAND_FEATURE));
  EXPECT_EQ(thrown_by([&] { run(line_of({"version"})); }).text, "PROTOCOL TIMEOUT");
  EXPECT_TRUE(
      logged("download mode is not open: the command feature read: no answer from the device within 0.5 s"));
  EXPECT_EQ(host_.vrdl_open, 0);
  // The check has run once although the opening failed: a lost bitmap does not keep the device
  // information from being read.
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(run(line_of({"version"})));
  EXPECT_EQ(host_.vrdl_open, 1);
  EXPECT_EQ(checks, 3);  // the second opening and the command itself
  // One bitmap read for the silent opening and one for the repeat; each comparison adds 0 or 1.
  int features = 0;
  for (const auto& c : commands()) features += c.vrdl_cmd == VRDL_GET_COMMAND_FEATURE;
  EXPECT_EQ(features, 2);
}

TEST_F(FlashtalkOpenVrdl, TheDeviceInformationSetsTheChunkSizeAndRunsTheVersionCheck) {
  std::vector<std::pair<int, int>> checks;
  host_.AffirmPatchVersion = [&](int ic_type, int rom_version) { checks.emplace_back(ic_type, rom_version); };
  device().config().device_info.buffer_length = 1024;
  open();
  EXPECT_EQ(host_.device_buffer_size, 1024u);
  EXPECT_EQ(checks, (std::vector<std::pair<int, int>>{{0x3101, 0x02}}));

  // A length of 0 keeps the chunk size; outside product mode it is 1792.
  device().config().device_info.buffer_length = 0;
  // version reads the device information again, so a changed buffer length takes effect without a
  // new opening.
  EXPECT_TRUE(run(line_of({"version"})));
  EXPECT_EQ(host_.device_buffer_size, 1024u);
  host_.product_mode = false;
  device().config().device_info.buffer_length = 4096;
  EXPECT_TRUE(run(line_of({"version"})));
  // Outside product mode the 4096 that the device reports is not taken.
  EXPECT_EQ(host_.device_buffer_size, 1792u);
  EXPECT_TRUE(hints_.empty());  // nothing of the record is shown
}

// The check runs inside the opening, before id is dispatched. Its error therefore reaches the
// caller with its own text, and no failure of id is logged.
TEST_F(FlashtalkOpenVrdl, AVersionCheckThatFailsEndsTheCommand) {
  host_.AffirmPatchVersion = [](int, int) { throw Error("FW INCOMPATIBLE"); };
  EXPECT_EQ(thrown_by([&] { run(line_of({"id"})); }).text, "FW INCOMPATIBLE");
  EXPECT_FALSE(logged("Operation id fail!"));
}

TEST_F(FlashtalkOpenVrdl, AnImplausibleBufferLengthIsRefused) {
  // 0x40000000 is 1073741824 bytes, far above the limit of 1048576, which is 1 MiB. The error
  // comes before the value is stored, so the chunk size keeps its default of 2048.
  device().config().device_info.buffer_length = 0x40000000;
  const auto e = thrown_by([&] { host_.Open_Vrdl(); });
  EXPECT_EQ(e.kind, "ValueError");
  EXPECT_EQ(e.text, "version: the device reports a receive buffer of 1073741824 bytes, more than the 1048576 accepted");
  EXPECT_EQ(host_.device_buffer_size, 2048u);
  // A length with the top bit set is named as the device sent it, not as a
  // negative number (a damaged record in raw mode gave "-32895623 bytes").
  device().config().device_info.buffer_length = 0xFE0A0B79;
  EXPECT_EQ(thrown_by([&] { host_.Open_Vrdl(); }).text,
            "version: the device reports a receive buffer of 4262071161 bytes, more than the 1048576 accepted");
}

// The version check runs on the device information: when reading it fails
// on a device that offers it, download mode stays closed, so no command reaches a device nobody has
// checked; the next command opens again and the check runs then.
TEST_F(FlashtalkOpenVrdl, AFailedDeviceInformationReadLeavesDownloadModeClosed) {
  int checks = 0;
  host_.AffirmPatchVersion = [&](int, int) { ++checks; };
  device().inject(vrdlsim::Fault::silent(VRDL_REPORT_DEVICE_INFO));
  EXPECT_EQ(thrown_by([&] { run(line_of({"id"})); }).text, "PROTOCOL TIMEOUT");
  EXPECT_TRUE(
      logged("id failed on the link: download mode is not open: the device information read: no answer"));
  EXPECT_EQ(host_.vrdl_open, 0);
  // Unlike after a lost bitmap, the check has not run at all, since there was no device
  // information to run it on.
  EXPECT_EQ(checks, 0);
  ASSERT_EQ(commands().size(), 2u);  // the bitmap and the information: no chip-id read
  EXPECT_TRUE(run(line_of({"id"})));
  EXPECT_EQ(host_.vrdl_open, 1);
  // The repeated opening gets its answer, so the check runs once, and the chip-id read comes last.
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(commands().back().vrdl_cmd, VRDL_READ_STORAGE_CHIPID);
}

TEST_F(FlashtalkOpenVrdl, AFailedDeviceInformationReadIsHinted) {
  // Download mode is opened beforehand so that the silent fault meets the read made by the version
  // command itself and not the one made by the opening. That read also reports its failure through
  // the hint callback.
  open();
  device().inject(vrdlsim::Fault::silent(VRDL_REPORT_DEVICE_INFO));
  EXPECT_EQ(thrown_by([&] { run(line_of({"version"})); }).text, "PROTOCOL TIMEOUT");
  EXPECT_EQ(hints_, (std::vector<std::string>{"GET version FAIL!"}));
}

}  // namespace
}  // namespace vrdl

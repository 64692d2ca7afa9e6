// The storage control and device information commands against the simulated
// device: what the device is sent, what is printed and hinted, and results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashtalk_fixture.h"

namespace vrdl {
namespace {

using Tokens = std::vector<std::string>;
// A word given here reaches the dispatcher as text, just as a script line's word would.
CmdLine line_of(const Tokens& tokens) { return CmdLine(tokens.begin(), tokens.end()); }
Para text(const std::string& s) { return Para(s); }
// A number parameter, for handlers called directly; the dispatcher's own lines carry text instead.
Para num(long long v) { return Para(v); }
using Hints = std::vector<std::string>;

// Every test starts with download mode already open and hints_ empty, since open() clears the
// hints the opening gave. Tests therefore compare hints_ as a whole.
class FlashtalkControls : public SessionTest {
 protected:
  FlashtalkControls() { open(); }
  const vrdlsim::State& state() { return device().state(); }
};

// A bare sinit sends 0 as its parameter. The hints pile up over the three runs, so their order is
// checked too.
TEST_F(FlashtalkControls, SinitAndSclockHintTheirValueFirst) {
  EXPECT_TRUE(run(line_of({"sinit"})));
  EXPECT_EQ(state().init_para, 0);
  EXPECT_TRUE(run(line_of({"sinit", "3"})));
  EXPECT_EQ(state().init_para, 3);
  EXPECT_TRUE(run(line_of({"sclock", "50"})));
  EXPECT_EQ(state().clock, 50u);
  EXPECT_EQ(hints_, (Hints{"Init Storage 0.", "Init Storage 3.", "Set Storage clock 50."}));

  // Counting the commands on both sides of the throw proves that the missing value is noticed
  // before anything is sent.
  const auto before = state().commands.size();
  EXPECT_EQ(thrown_by([&] { call(&Flashtalk::Set_Storage_Clock, ParaList{text("sclock")}); }).text,
            "NO storage frequency input!");
  EXPECT_EQ(state().commands.size(), before);
}

TEST_F(FlashtalkControls, IoctlSendsNamedModesWithTheirData) {
  // The 128 bytes hold 0 to 127, so a shifted, cut or reordered record would not compare equal.
  Bytes record(128);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i);
  struct Case {
    ParaList para_list;
    std::uint16_t mode;
    Bytes data;
  };
  // Each word after the mode name becomes four bytes, low byte first: 0x102 is sent as 02 01 00
  // 00. With no word at all, four zero bytes go out. A byte-string parameter is sent unchanged,
  // and the mode name matches in either case.
  const std::vector<Case> cases = {
      {{text("ioctl"), text("fw_upgrade_enter")}, 0, Bytes(4, 0)},
      {{text("IOCTL"), text("Fw_Upgrade_Exit"), text("7")}, 1, {7, 0, 0, 0}},
      {{text("ioctl"), text("fw_check"), text("1"), text("0x10"), text("0x102")},
       64,
       {0x01, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0x01, 0, 0}},
      {{text("ioctl"), text("IDTABLE_UPDATE"), Para(record)}, 4, record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The result is left unchecked on purpose: the fw_check case carries 12 bytes, which the
    // device refuses, yet the simulator still records what it was sent.
    call(&Flashtalk::Storage_IOCtl, c.para_list);
    ASSERT_FALSE(state().ioctls.empty());
    EXPECT_EQ(state().ioctls.back().mode, c.mode);
    EXPECT_EQ(state().ioctls.back().data, c.data);
  }
  // This holds because the IDTABLE_UPDATE case runs last and its record stays in the device.
  EXPECT_EQ(state().flash_id_record, record);
}

TEST_F(FlashtalkControls, IoctlReportsTheOutcomeByTheUpperCasedName) {
  EXPECT_TRUE(run(line_of({"ioctl", "fw_upgrade_enter"})));
  EXPECT_EQ(console_, "I/O control FW_UPGRADE_ENTER SUCSSESS.\n");
  EXPECT_TRUE(state().upgrade_mode);
  // The device takes a firmware check of 16 bytes only.
  EXPECT_EQ(thrown_by([&] { run(line_of({"ioctl", "fw_check", "1"})); }).text, "OPERATION FAIL");
  // Success is printed on the console and failure goes to the status hook, so the earlier
  // successful run has left no hint here.
  EXPECT_EQ(hints_, (Hints{"I/O control FW_CHECK FAIL."}));
}

// These go through call() because run() would turn a false result into a thrown OPERATION FAIL and
// hide the difference between a refusal and an exception.
TEST_F(FlashtalkControls, IoctlRefusesUnknownModesAndWordsThatDoNotFit) {
  const auto before = state().commands.size();
  EXPECT_FALSE(call(&Flashtalk::Storage_IOCtl, ParaList{text("ioctl"), text("format_all")}));
  EXPECT_EQ(console_, "");
  EXPECT_TRUE(hints_.empty());
  // 0x100000000 is 4294967296, one more than a 32-bit word can hold.
  EXPECT_EQ(thrown_by([&] {
              call(&Flashtalk::Storage_IOCtl, ParaList{text("ioctl"), text("fw_check"), text("0x100000000")});
            }).text,
            "ioctl: config_data 4294967296 is out of range (0 to 4294967295)");
  EXPECT_EQ(thrown_by([&] { call(&Flashtalk::Storage_IOCtl, ParaList{text("ioctl"), text("fw_check"), text("-1")}); })
                .kind,
            "ValueError");
  EXPECT_EQ(thrown_by([&] { call(&Flashtalk::Storage_IOCtl, ParaList{text("ioctl"), text("fw_check"), text("x")}); })
                .text,
            "invalid integer: 'x'");
  // None of the four refused calls may have reached the device.
  EXPECT_EQ(state().commands.size(), before);
}

TEST_F(FlashtalkControls, RinfoReadsAtLeastEightBytesAndNamesTheCode) {
  // The simulator's answers are keyed by the code sent as cmd_para; read_package_id sends 129.
  device().config().storage_info[129] = pattern(16);
  const auto r = call(&Flashtalk::Read_Storage_Info, ParaList{text("rinfo"), text("read_package_id"), num(4)});
  EXPECT_TRUE(r);
  // A length of 4 is raised to 8, while the 16 asked for below is sent as it is.
  EXPECT_EQ(state().commands.back().data_length, 8u);
  EXPECT_EQ(state().commands.back().cmd_para, 129u);
  const Bytes info = pattern(16);
  EXPECT_EQ(r.data(), Bytes(info.begin(), info.begin() + 8));
  EXPECT_EQ(console_, "Read storage info 129 SUCSSESS.\n");
  EXPECT_EQ(call(&Flashtalk::Read_Storage_Info, ParaList{text("rinfo"), text("READ_PACKAGE_ID"), num(16)}).data(),
            pattern(16));

  // The device knows no system-disk size here.
  EXPECT_FALSE(call(&Flashtalk::Read_Storage_Info, ParaList{text("rinfo"), text("read_sysdisk_size"), num(8)}));
  EXPECT_EQ(hints_, (Hints{"Read storage info 128 FAIL."}));
  const auto before = state().commands.size();
  // An unknown mode name gives a false result and sends nothing, unlike the known mode above,
  // which the device itself turned down.
  EXPECT_FALSE(call(&Flashtalk::Read_Storage_Info, ParaList{text("rinfo"), text("read_all"), num(8)}));
  // 0x10001 is 65537, one past the upper limit. The lower limit is the smallest 64-bit integer
  // because short lengths are raised, not refused.
  EXPECT_EQ(thrown_by([&] { run(line_of({"rinfo", "read_package_id", "0x10001"})); }).text,
            "rinfo: length 65537 is out of range (-9223372036854775808 to 65536)");
  EXPECT_EQ(state().commands.size(), before);
}

TEST_F(FlashtalkControls, IdHintsTheChipIdAndGivesIt) {
  const auto r = run(line_of({"id"}));
  EXPECT_EQ(r.data(), (Bytes{0x11, 0x22, 0x33, 0x44}));
  // Without a length the command asks for 4 bytes; a given length such as 6 replaces that.
  EXPECT_EQ(state().commands.back().data_length, 4u);
  EXPECT_EQ(hints_, (Hints{"CHIPID: \r\n00000000:  11 22 33 44"}));
  EXPECT_TRUE(run(line_of({"id", "6"})));
  EXPECT_EQ(state().commands.back().data_length, 6u);

  // The two successful reads above each left a hint, so the list is emptied before the failure is
  // compared.
  hints_.clear();
  device().inject(vrdlsim::Fault::error_status(VRDL_READ_STORAGE_CHIPID));
  EXPECT_FALSE(call(&Flashtalk::Read_Storage_ChipID, ParaList{text("id")}));
  EXPECT_EQ(hints_, (Hints{"GET CHIPID FAIL!"}));
  EXPECT_EQ(thrown_by([&] { run(line_of({"id", "-4"})); }).text, "id: id_length -4 is out of range (1 to 65536)");
}

TEST_F(FlashtalkControls, CallAndSwitchPrintTheAddressFirst) {
  EXPECT_TRUE(run(line_of({"call", "0x20001"})));
  // console_ is overwritten by each run, so each comparison sees the lines of its own command. The
  // address is padded to eight hex digits.
  EXPECT_EQ(console_, "Run to function: 0x00020001\n");
  EXPECT_TRUE(run(line_of({"switch", "0x30000"})));
  EXPECT_EQ(console_, "Switch to function: 0x00030000\n");
  EXPECT_EQ(state().calls, (std::vector<std::uint32_t>{0x20001}));
  EXPECT_EQ(state().switches, (std::vector<std::uint32_t>{0x30000}));
}

TEST_F(FlashtalkControls, DisconnectSendsItsTypeAndClosesDownloadMode) {
  struct Case {
    ParaList para_list;
    std::uint16_t type;
    std::uint32_t para;
  };
  // Reboot is type 1 and shutdown type 2, in either case. A name that is unknown or is not text
  // falls back to type 0, and an empty parameter is sent as 0.
  const std::vector<Case> cases = {
      {{text("disconnect")}, 0, 0},
      {{text("disconnect"), text("reboot"), num(0)}, 1, 0},
      {{text("disconnect"), text("Shutdown"), num(5)}, 2, 5},
      {{text("disconnect"), text("sleep"), num(0)}, 0, 0},  // not in the table
      {{text("disconnect"), Para(Bytes{'R'}), Para(std::monostate{})}, 0, 0},
  };
  for (const auto& c : cases) {
    // A successful disconnect sets vrdl_open to 0, so it is put back by hand before each case.
    host_.vrdl_open = 1;
    hints_.clear();
    EXPECT_TRUE(call(&Flashtalk::Disconnect_VRDL, c.para_list));
    ASSERT_FALSE(state().finishes.empty());
    EXPECT_EQ(state().finishes.back().finish_type, c.type);
    EXPECT_EQ(state().finishes.back().finish_para, c.para);
    EXPECT_EQ(hints_, (Hints{"Close vrdl device!"}));
    EXPECT_EQ(host_.vrdl_open, 0);
  }
  host_.vrdl_open = 1;
  hints_.clear();
  device().inject(vrdlsim::Fault::error_status(VRDL_TRANSACTION_FINISH));
  EXPECT_FALSE(call(&Flashtalk::Disconnect_VRDL, ParaList{text("disconnect")}));
  EXPECT_EQ(hints_, (Hints{"Close vrdl device FAIL!"}));
  // The flag is cleared after the device has confirmed; a refused disconnect leaves download mode
  // marked open.
  EXPECT_EQ(host_.vrdl_open, 1);
}

TEST_F(FlashtalkControls, ReportPrintsTheResultAndKeepsIt) {
  device().config().report_data = {0xDE, 0xAD, 0xBE, 0xEF};
  // The length 0 is not refused, although the range starts at 1: it is sent as 4.
  EXPECT_TRUE(run(line_of({"report", "0"})));
  EXPECT_EQ(state().commands.back().data_length, 4u);
  EXPECT_EQ(console_, "Result data:\n\r\n00000000:  DE AD BE EF\n");
  EXPECT_EQ(host_.vrdl_report_data, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

  device().inject(vrdlsim::Fault::error_status(VRDL_REPORT_RESULT));
  EXPECT_FALSE(call(&Flashtalk::Report_Result, ParaList{text("report"), num(8)}));
  EXPECT_EQ(hints_, (Hints{"Report Result FAIL!"}));
  // The stored report is now as long as the 8 bytes asked for, all zero, and the DE AD BE EF of
  // the earlier report is gone.
  EXPECT_EQ(host_.vrdl_report_data, Bytes(8, 0));  // replaced even so
  EXPECT_EQ(thrown_by([&] { run(line_of({"report", "0x20000"})); }).text,
            "report: result_length 131072 is out of range (1 to 65536)");
}

}  // namespace
}  // namespace vrdl

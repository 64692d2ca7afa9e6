// Numbers that do not fit the field they are written for: addresses at or
// beyond 4 GiB or below 0, link settings outside what the link and the
// device accept. Each is refused whole, by the check of a script before a
// run and by the command itself with nothing sent; none is cut to 32 bits,
// which would write or read somewhere else than asked.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "flashtalk/vrdl_update.h"
#include "flashtalk_fixture.h"
#include "host/default_errors.h"
#include "linkwire/linkwire_defs.h"

namespace vrdl {
namespace {

// A script line with its number written in; DATA stands for a data file
// that exists.
struct WideCase {
  std::string line;
};

std::vector<WideCase> wide_cases() {
  const std::vector<std::string> templates = {
      "swrite {} 0 DATA",       "swrite 0x4000 {} DATA", "serase {} 0x1000 0",        "serase 0x4000 {} 0",
      "serase 0x4000 0x1000 {}", "sread {} 16 0",        "sread 0 16 {}",             "mwrite {} DATA",
      "mread {} 4",             "vrdl_switch DATA {} 0x20000", "vrdl_switch DATA 0x20000 {}", "call {}",
      "switch {}",              "baudrate={}",           "payload={}",                "reboot={}",
      "transparent={}",
  };
  const std::vector<std::string> values = {"4294967296", "0x100004000", "-1", "-4096"};
  std::vector<WideCase> cases;
  for (const std::string& t : templates)
    for (const std::string& v : values) cases.push_back({fmt::format(fmt::runtime(t), v)});
  // Rates and payload sizes that fit the link's fields but that no line or
  // device can run at.
  for (const char* line : {"baudrate=0", "payload=0", "payload=1", "payload=15", "payload=0x10000"})
    cases.push_back({line});
  return cases;
}

class WideValues : public SessionTest, public testing::WithParamInterface<WideCase> {
 protected:
  WideValues() {
    testkit::write_bytes(dir_ / "data.bin", Bytes(64, 0x5A));
    line_ = GetParam().line;
    for (auto at = line_.find("DATA"); at != std::string::npos; at = line_.find("DATA"))
      line_.replace(at, 4, path("data.bin"));
  }
  bool is_setting() const { return line_.find('=') != std::string::npos; }

  std::string line_;
};

TEST_P(WideValues, TheCheckRefusesTheLineAndNamesTheRange) {
  const std::vector<std::string> faults = Check_CMD_List(PreparseConfigLines("sinit\n" + line_ + "\n"));
  ASSERT_EQ(faults.size(), 1u) << line_;
  EXPECT_EQ(faults[0].rfind("line 2: ", 0), 0u) << faults[0];
  EXPECT_NE(faults[0].find(" is out of range ("), std::string::npos) << faults[0];
}

TEST_P(WideValues, TheCommandRefusesItWithNothingSent) {
  open();
  if (is_setting()) {
    // The runner is what applies a setting: it must refuse the value before
    // the link sends it.
    ScopedConsoleCapture capture;
    EXPECT_NE(VRDLUpdate(host_, PreparseConfig(line_), default_error_table(), true), 0) << line_;
    for (const auto& frame : sim_.link.data_frames())
      for (int setting : {UART_SET_BAUDRATE, UART_SET_PAYLOAD_SIZE, UART_REBOOT, USP_TRANSPARENT_SWITCH})
        EXPECT_NE(frame.command(), setting) << line_ << ": the setting reached the device";
    return;
  }
  const std::size_t writes = sim_.transport.writes().size();
  const std::size_t commands_before = commands().size();
  const VrdlCmdList list = PreparseConfig(line_);
  ASSERT_EQ(list.size(), 1u);
  const Thrown t = thrown_by([&] { run(list[0]); });
  EXPECT_NE(t.text.find(" is out of range ("), std::string::npos) << line_ << "\n  gave: " << t.text;
  EXPECT_EQ(sim_.transport.writes().size(), writes) << line_;
  EXPECT_EQ(commands().size(), commands_before) << line_;
}

INSTANTIATE_TEST_SUITE_P(Table, WideValues, testing::ValuesIn(wide_cases()));

}  // namespace
}  // namespace vrdl

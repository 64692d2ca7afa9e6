// How the host's soak commands end: the exit status and last line of soaks
// that pass, that an error ended, and whose cycles failed. In process, on
// the simulated device behind the decorator, with the process clock fake (a
// read that comes back short moves it by its time-out), so that the 60 s
// connect wait of a device that never answers passes at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"
#include "devsim/fake_transport.h"
#include "flashtalk/vrdl_update.h"
#include "host/closing.h"
#include "host/default_errors.h"
#include "host/soak.h"
#include "testkit/tempdir.h"
#include "vrdlsim/link_bridge.h"

namespace vrdl {
namespace {

// The port of one soak run: the simulated device (link and download mode),
// or a line on which nothing answers. With `fail_after_writes`, the port
// fails as a serial port does when its device goes away: every read after
// that many host writes raises "COM PORT DISCONNECT".
class SimPort : public Transport {
 public:
  SimPort(FakeClock& clock, bool device, int fail_after_writes) : clock_(clock), fail_after_(fail_after_writes) {
    if (device) {
      devsim::DeviceConfig link;
      link.strict = true;
      link.time_scale = 0.001;  // a 2000 ms reboot lasts 2 ms
      sim_ = std::make_unique<vrdlsim::BridgedDevice>(vrdlsim::Config{}, link);
    }
    port().set_time_scale(0.001);
  }

  OpenResult open_port() override { return port().open_port(); }
  void start() override { port().start(); }
  bool connect_com() override { return port().connect_com(); }
  Bytes read(std::size_t read_bytes, double timeout) override {
    if (fail_after_ > 0 && writes_ >= fail_after_) throw Error("COM PORT DISCONNECT");
    Bytes got = port().read(read_bytes, timeout);
    if (got.size() < read_bytes) clock_.advance(seconds(timeout));
    return got;
  }
  long long write(ByteView data) override {
    ++writes_;
    return port().write(data);
  }
  void discard(long long discard_bytes) override { port().discard(discard_bytes); }
  bool cmd_inquiry(const std::string& cmd_str) override { return port().cmd_inquiry(cmd_str); }
  IoctlValue ioctl(const std::string& cmd_str, const IoctlArgs& para) override { return port().ioctl(cmd_str, para); }
  void exit() override { port().exit(); }
  bool reliable() const override { return false; }
  bool connection() const override { return true; }
  std::string connect_type() const override { return "UART"; }

 private:
  devsim::FakeTransport& port() { return sim_ ? sim_->transport : silent_; }

  FakeClock& clock_;
  int fail_after_;
  int writes_ = 0;
  std::unique_ptr<vrdlsim::BridgedDevice> sim_;
  devsim::FakeTransport silent_;
};

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

TEST(SoakEnd, TheStatusAndLastLineSayHowTheRunWent) {
  testkit::TempDir dir;
  struct Case {
    const char* what;
    bool link;  // soak link (2 cycles, 1 where the device never answers), else soak session
    bool device = true;
    int fail_after_writes = 0;
    std::uint32_t address = kSoakStartAddress;
    std::string output = "";  // the session's --output; empty: the test's folder
    int status;
    std::string last;  // the last line, or its start when it ends in '*'
  };
  const std::vector<Case> cases = {
      {"a link soak that passes", true, true, 0, 0, "", 0, "reboot device in *"},
      {"a session soak that passes", false, true, 0, kSoakStartAddress, "", 0, "Save 65536 bytes memory data to *"},
      {"a link soak whose device never answers", true, false, 0, 0, "", 3,
       "soak link FAILED: 1 of 1 cycles did not connect (code 3)"},
      {"a link soak whose port goes away", true, true, 12, 0, "", 7, "soak link FAILED: COM PORT DISCONNECT (code 7)"},
      {"a session soak whose data folder cannot be made", false, true, 0, kSoakStartAddress, "/nonexistent/dir", 1,
       "soak session FAILED: cannot create the data folder /nonexistent/dir/data0: No such file or directory "
       "(code 1)"},
      {"a session soak whose port goes away", false, true, 40, kSoakStartAddress, "", 7,
       "soak session FAILED: COM PORT DISCONNECT (code 7)"},
      {"a session soak whose block would pass the top of memory", false, true, 0, 0xFFFFFFF0, "", 1,
       "soak session FAILED: VRDL command mw: data_address 0xFFFFFFF0 with data_length 65536 ends beyond the "
       "32-bit address space (code 1)"},
      {"a session soak on a device that never answers", false, false, 0, kSoakStartAddress, "", 1,
       "soak session FAILED: 100 of 100 cycles failed, the first: cycle 0: Write memory: 0xbfd8d000 FAIL (code 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    ScopedClock scoped(clock);
    auto factory = [&](const TransportRequest&, Logger&) -> std::unique_ptr<Transport> {
      return std::make_unique<SimPort>(clock, c.device, c.fail_after_writes);
    };
    ScopedConsoleCapture console;
    RunClosing closing(c.link ? "soak link" : "soak session");
    const int status = closing.close(
        c.link ? soak_link_command("COM3", "", default_error_table(), c.device ? 2 : 1, VRDL_BIN_DIR, factory)
               : soak_session_command("COM3", "", default_error_table(), c.address,
                                      c.output.empty() ? dir.path() : std::filesystem::path(c.output),
                                      VRDL_BIN_DIR, factory));
    EXPECT_EQ(status, c.status) << console.text();
    const std::string line = last_line(console.text());
    if (c.last.back() == '*')
      EXPECT_EQ(line.rfind(c.last.substr(0, c.last.size() - 1), 0), 0u) << line;
    else
      EXPECT_EQ(line, c.last);
  }
}

// A soak that passes with a log file leaves its cycle records there, and the
// console shows none of the records it has not shown before.
TEST(SoakEnd, ALogFileHoldsTheCycleRecords) {
  testkit::TempDir dir;
  struct Case {
    const char* what;
    bool link;
    std::vector<std::string> records;  // each in the log
    std::string not_on_console;
  };
  const std::vector<Case> cases = {
      {"a link soak", true, {"script start:", "Test start:", "reboot device in "}, ""},
      {"a session soak", false, {"loop 0", "loop 99"}, "loop 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    ScopedClock scoped(clock);
    auto factory = [&](const TransportRequest&, Logger&) -> std::unique_ptr<Transport> {
      return std::make_unique<SimPort>(clock, true, 0);
    };
    const std::string log = (dir / (c.link ? "link.log" : "session.log")).string();
    ScopedConsoleCapture console;
    const RunOutcome outcome =
        c.link ? soak_link_command("COM3", log, default_error_table(), 2, VRDL_BIN_DIR, factory)
               : soak_session_command("COM3", log, default_error_table(), kSoakStartAddress, dir.path(),
                                      VRDL_BIN_DIR, factory);
    EXPECT_EQ(outcome.code, 0) << console.text();
    const std::string text = testkit::read_text(log);
    for (const std::string& record : c.records) EXPECT_NE(text.find(record), std::string::npos) << text;
    if (!c.not_on_console.empty()) EXPECT_EQ(console.text().find(c.not_on_console), std::string::npos);
  }
}

}  // namespace
}  // namespace vrdl

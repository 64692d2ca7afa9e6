// The link soak entries against the in-process simulated device: what a
// device sees per cycle, a device that ignores the reboot, an error that
// ends the cycles (a failure), and the entries' result codes through the
// decorator.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/clock.h"
#include "core/error.h"
#include "core/console.h"
#include "devsim/fake_transport.h"
#include "devsim/sim_device.h"
#include "linkwire/soak_entry.h"
#include "logger/logger.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

// A fake transport with its device, so that the decorator may own both.
struct DeviceTransport : devsim::FakeTransport {
  explicit DeviceTransport(devsim::DeviceConfig config, std::size_t* writes_out = nullptr)
      : device(*this, config), writes_out(writes_out) {}
  ~DeviceTransport() override {
    if (writes_out) *writes_out = writes().size();
  }
  devsim::SimDevice device;
  std::size_t* writes_out;
};

devsim::DeviceConfig quick_reboots() {
  devsim::DeviceConfig c;
  c.strict = true;
  c.time_scale = 0.001;  // a 2000 ms reboot lasts 2 ms
  return c;
}

std::vector<long long> rates_set(const devsim::FakeTransport& t) {
  std::vector<long long> out;
  for (const auto& c : t.ioctls())
    if (c.cmd == "set baudrate") out.push_back(std::get<long long>(c.para.at(0)));
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class LinkSoak : public ::testing::Test {
 protected:
  LinkSoak() : log_((dir_ / "soak.log").string(), CRITICAL + 10, DEBUG), t_(quick_reboots()) {}

  testkit::TempDir dir_;
  Logger log_;
  DeviceTransport t_;
  ScopedConsoleCapture console_;
};

TEST_F(LinkSoak, EachCycleConnectsChangesPayloadAndRatesAndReboots) {
  std::vector<std::string> events;
  t_.device.set_trace([&](std::string_view e) { events.emplace_back(e); });
  linkwire_test_pattern_body(t_, log_, 3, VRDL_BIN_DIR);

  std::vector<std::string> want;
  for (int cycle = 0; cycle < 3; ++cycle) {
    if (cycle > 0) want.push_back("reset after reboot");
    want.insert(want.end(), {"connect magic", "link up, download mode open"});
    for (const char* rate : {"921600", "115200", "1000000"}) {
      want.push_back("payload tx 4096 rx 4096");
      want.push_back(std::string("baudrate ") + rate);
    }
    want.push_back("reboot");
  }
  for (auto& e : events) {
    if (e.rfind("reboot in ", 0) != 0) continue;
    const int delay = std::stoi(e.substr(10));
    EXPECT_GE(delay, 500);
    EXPECT_LE(delay, 2000);
    e = "reboot";
  }
  EXPECT_EQ(events, want);
  std::size_t inquiries = 0;
  for (const auto& f : t_.device.data_frames()) inquiries += f.command() == UART_INQUIRY_STATUS;
  EXPECT_EQ(inquiries, 3u * 3 * 2);
  // The host's side of every rate: 115200 for the connect, then the three.
  const std::vector<long long> cycle_rates{115200, 921600, 115200, 1000000};
  std::vector<long long> want_rates;
  for (int i = 0; i < 3; ++i) want_rates.insert(want_rates.end(), cycle_rates.begin(), cycle_rates.end());
  EXPECT_EQ(rates_set(t_), want_rates);

  const std::string text = console_.text();
  EXPECT_EQ(text.find("script start:\n"), 0u);
  EXPECT_EQ(count(text, "PLEASE REBOOT DEVICE\n"), 3u);
  EXPECT_EQ(count(text, "Test start:\n"), 3u);
  EXPECT_EQ(count(text, "reboot device in "), 3u);
  EXPECT_EQ(count(text, "FAIL"), 0u) << text;
}

TEST_F(LinkSoak, AnUnacknowledgedRebootKeepsTheLinkForTheNextCycle) {
  t_.device.on_fundamental(UART_REBOOT, [](const devsim::Frame&) { return LINKWIRE_BUSY; });
  linkwire_test_pattern_body(t_, log_, 2, VRDL_BIN_DIR);
  // One handshake, one magic flood: the second cycle found the link up.
  EXPECT_EQ(count(console_.text(), "PLEASE REBOOT DEVICE"), 1u);
  EXPECT_EQ(count(console_.text(), "Test start:"), 2u);
  std::size_t reboots = 0;
  for (const auto& f : t_.device.data_frames()) reboots += f.command() == UART_REBOOT;
  EXPECT_EQ(reboots, 2u);
}

TEST_F(LinkSoak, AnErrorEndsTheCyclesAndIsPrinted) {
  int inquiries = 0;
  t_.device.on_fundamental(UART_INQUIRY_STATUS, [&](const devsim::Frame&) -> std::optional<int> {
    // The port fails in the second cycle.
    if (++inquiries == 7) throw Error("COM PORT DISCONNECT");
    return LINKWIRE_OK;
  });
  EXPECT_THROW(linkwire_test_pattern_body(t_, log_, 5, VRDL_BIN_DIR), Error);
  const std::string text = console_.text();
  EXPECT_EQ(count(text, "Test start:"), 2u);
  EXPECT_EQ(count(text, "reboot device in"), 1u);
  EXPECT_NE(text.find("\nCOM PORT DISCONNECT\n"), std::string::npos);
  EXPECT_FALSE(text.find("COM PORT DISCONNECT") < text.rfind("Test start:"));
}

TEST(LinkSoakEntry, ResultCodesThroughTheDecorator) {
  testkit::TempDir dir;
  ScopedConsoleCapture console;
  const ErrorTable table{{"DLL OPEN FALID", 19}};
  std::size_t writes = 0;  // of the last transport, counted as it goes
  auto factory = [&](const TransportRequest&, Logger&) -> std::unique_ptr<Transport> {
    return std::make_unique<DeviceTransport>(quick_reboots(), &writes);
  };
  EXPECT_EQ(linkwire_test_pattern(ComPort("COM3"), (dir / "a.log").string(), table, 1, VRDL_BIN_DIR, factory), 0);
  EXPECT_NE(console.text().find("Test start:"), std::string::npos);

  // Without the math library not one packet could be framed: the entry
  // fails before its cycles, with the library's failure code.
  EXPECT_EQ(linkwire_test_pattern(ComPort("COM3"), (dir / "b.log").string(), table, 1, dir.path().string(), factory),
            19);
  EXPECT_EQ(writes, 0u);

  // An error that ends the cycles is a failure: its code from the table, or
  // 1 when the table lacks its text; never 0.
  for (const auto& [text, code] : std::vector<std::pair<std::string, int>>{{"COM PORT DISCONNECT", 7}, {"odd failure", 1}}) {
    SCOPED_TRACE(text);
    auto failing = [&, text = text](const TransportRequest&, Logger&) -> std::unique_ptr<Transport> {
      auto t = std::make_unique<DeviceTransport>(quick_reboots());
      t->device.on_fundamental(UART_INQUIRY_STATUS, [text](const devsim::Frame&) -> std::optional<int> {
        throw Error(text);
      });
      return t;
    };
    const ErrorTable with_port{{"DLL OPEN FALID", 19}, {"COM PORT DISCONNECT", 7}};
    EXPECT_EQ(linkwire_test_pattern(ComPort("COM3"), (dir / "d.log").string(), with_port, 3, VRDL_BIN_DIR, failing),
              code);
    EXPECT_NE(console.text().find("\n" + text + "\n"), std::string::npos);
  }

  // The exit test binds, waits its second (on the clock seam) and releases.
  FakeClock fake;
  ScopedClock scoped(fake);
  const auto t0 = fake.now();
  EXPECT_EQ(linkwire_exit_test(ComPort("COM3"), (dir / "c.log").string(), table, factory), 0);
  EXPECT_GE(fake.seconds_since(t0), 1.0);
  EXPECT_EQ(writes, 0u);
}

}  // namespace
}  // namespace vrdl

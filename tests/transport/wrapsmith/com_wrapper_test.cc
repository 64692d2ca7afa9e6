#include "wrapsmith/com_wrapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::TempDir;
using testkit::write_text;

// What the fake transport was told, and how it should behave.
struct Script {
  OpenResult open_result{true, ""};
  // When set, this goes before open_result: open_port throws and returns nothing.
  std::optional<std::string> open_throws;
  std::optional<std::string> exit_throws;
  int opens = 0, starts = 0, exits = 0;
  // Stays empty until the factory is called, so an empty value proves that no transport was asked
  // for.
  std::optional<TransportRequest> request;
};

class FakeTransport : public Transport {
 public:
  explicit FakeTransport(Script& s) : s_(s) {}
  OpenResult open_port() override {
    // Counted before the throw, so a failed open is recorded too; exit() counts in the same way.
    ++s_.opens;
    if (s_.open_throws) throw Error(*s_.open_throws);
    return s_.open_result;
  }
  void start() override { ++s_.starts; }
  bool connect_com() override { return true; }
  Bytes read(std::size_t, double) override { return {}; }
  long long write(ByteView data) override { return static_cast<long long>(data.size()); }
  void discard(long long) override {}
  bool cmd_inquiry(const std::string&) override { return false; }
  IoctlValue ioctl(const std::string&, const IoctlArgs&) override { return {}; }
  void exit() override {
    ++s_.exits;
    if (s_.exit_throws) throw Error(*s_.exit_throws, "IOError");
  }
  bool reliable() const override { return false; }
  bool connection() const override { return true; }
  std::string connect_type() const override { return "UART"; }

 private:
  Script& s_;
};

const ErrorTable kTable = {{"COM PORT OCCUPIED", 6}, {"COM PORT DISCONNECT", 7}, {"No COM port found!", 21},
                           {"ZERO BY MISTAKE", 0}};

class ComWrapperTest : public testing::Test {
 protected:
  TransportFactory factory() {
    return [this](const TransportRequest& req, Logger&) {
      s_.request = req;
      return std::make_unique<FakeTransport>(s_);
    };
  }
  // An entry like UpgradeFW: (port, log_file, script_lib, value).
  template <class F>
  auto entry(F body) {
    return com_wrapper(std::function<int(Transport&, Logger&, std::string, int)>(body), kTable, factory());
  }
  // The same, giving back the code and the reason.
  template <class F>
  auto result_entry(F body) {
    return com_wrapper_result(std::function<int(Transport&, Logger&, std::string, int)>(body), kTable,
                              factory());
  }
  std::string script_lib() {
    auto p = dir_ / "script.so";
    if (!fs::exists(p)) write_text(p, "");
    return p.string();
  }

  TempDir dir_;
  Script s_;
};

// A USB name ends in digits, in upper or lower case, so "USB" and "USB1a" stay serial. The name
// may follow a separate word, as in "port EP3", but not other letters, as in "myusb0" or
// "/dev/ttyUSB0". Only the USB route gets a library path.
TEST(RoutePort, UsbNamesGetUsbAndEverythingElseSerial) {
  fs::path tool = "/opt/tool";
  for (const char* name : {"USB0", "usb1", "EP2", "vrdl3", "port EP3"}) {
    TransportRequest r = route_port(std::string(name), tool);
    EXPECT_EQ(r.kind, TransportKind::kUsb) << name;
    EXPECT_EQ(r.port, ComPort(std::string(name)));
    EXPECT_EQ(r.usb_dll, "/opt/tool/libPortbridge.so");
  }
  for (const char* name : {"USB", "USB1a", "COM3", "myusb0", "/dev/ttyUSB0"}) {
    TransportRequest r = route_port(std::string(name), tool);
    EXPECT_EQ(r.kind, TransportKind::kSerial) << name;
    EXPECT_EQ(r.port, ComPort(std::string(name)));
    EXPECT_EQ(r.usb_dll, "");
  }
  // Text made of digits becomes a number, so "7" and 7 give the same request. The last case has
  // twenty digits, more than a long long can hold, and stays text.
  EXPECT_EQ(route_port(std::string("7"), tool).port, ComPort(7LL));
  EXPECT_EQ(route_port(7LL, tool).port, ComPort(7LL));
  EXPECT_EQ(route_port(std::monostate{}, tool).port, ComPort(std::monostate{}));
  EXPECT_EQ(route_port(std::string("99999999999999999999"), tool).port, ComPort(std::string("99999999999999999999")));
}

TEST_F(ComWrapperTest, RunsTheOperationOnTheOpenedTransport) {
  int seen = 0;
  auto upgrade = entry([&](Transport& com, Logger&, std::string lib, int value) {
    EXPECT_EQ(lib, script_lib());
    seen = value;
    EXPECT_EQ(s_.starts, 1);  // the receive thread runs before the operation
    return com.connect_com() ? 0 : 9;
  });
  // The log name is relative and still ends up beside the script library, not in the current
  // folder.
  EXPECT_EQ(upgrade(std::string("USB0"), "run.log", script_lib(), 42), 0);
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(s_.exits, 1);
  // The tool folder is the script library's folder: log file and USB library.
  ASSERT_TRUE(s_.request.has_value());
  EXPECT_EQ(s_.request->kind, TransportKind::kUsb);
  EXPECT_EQ(s_.request->usb_dll, (dir_ / "libPortbridge.so").string());
  EXPECT_TRUE(fs::exists(dir_ / "run.log"));
}

TEST_F(ComWrapperTest, ToolFolderIsTheCurrentFolderWithoutTwoFurtherArgsOrAnExistingFile) {
  // The library file exists here, but with a single further argument it is not used to find the
  // folder. The second entry has both arguments and names a file that is absent, with the same
  // outcome.
  auto one_arg = com_wrapper(std::function<int(Transport&, Logger&, std::string)>(
                                 [](Transport&, Logger&, std::string) { return 0; }),
                             kTable, factory());
  EXPECT_EQ(one_arg(std::string("EP1"), "", script_lib()), 0);
  EXPECT_EQ(s_.request->usb_dll, (fs::current_path() / "libPortbridge.so").string());

  auto two_args = entry([](Transport&, Logger&, std::string, int) { return 0; });
  EXPECT_EQ(two_args(std::string("EP1"), "", (dir_ / "absent.so").string(), 1), 0);
  EXPECT_EQ(s_.request->usb_dll, (fs::current_path() / "libPortbridge.so").string());
}

// "logs" is missing and gets created, as its parent exists. For "a/b" two levels are missing, so
// the run ends with 1 before the factory is called and leaves no half-made folder behind.
TEST_F(ComWrapperTest, MakesOneMissingLogFolderButNotTwo) {
  auto run = entry([](Transport&, Logger& log, std::string, int) {
    log.warning("inside");
    return 0;
  });
  EXPECT_EQ(run(std::string("COM3"), "logs/run.log", script_lib(), 0), 0);
  EXPECT_NE(read_text(dir_ / "logs" / "run.log").find("inside"), std::string::npos);

  bool ran = false;
  auto deep = entry([&](Transport&, Logger&, std::string, int) {
    ran = true;
    return 0;
  });
  // Clears the request recorded by the first run, without which the check for no transport would
  // fail.
  s_ = Script{};
  EXPECT_EQ(deep(std::string("COM3"), "a/b/run.log", script_lib(), 0), 1);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(s_.request.has_value());  // no transport was built
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

TEST_F(ComWrapperTest, FailedOpenGivesTheTableCodeWithoutRunningOrStarting) {
  bool ran = false;
  auto run = entry([&](Transport&, Logger&, std::string, int) {
    ran = true;
    return 0;
  });
  s_.open_result = {false, "COM PORT OCCUPIED"};
  EXPECT_EQ(run(std::string("COM3"), "", script_lib(), 0), 6);
  EXPECT_FALSE(ran);
  EXPECT_EQ(s_.starts, 0);
  EXPECT_EQ(s_.exits, 1);

  // The entry that gives back the reason as well.
  auto run_result = result_entry([&](Transport&, Logger&, std::string, int) {
    ran = true;
    return 0;
  });
  s_ = Script{};
  s_.open_result = {false, "USB PORT OPEN FAIL"};  // not in this table
  const EntryResult unknown = run_result(std::string("USB0"), "", script_lib(), 0);
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(s_.exits, 1);
  EXPECT_EQ(unknown.reason, "USB PORT OPEN FAIL");

  // The port's own reason travels after the text; the code is the text's.
  s_ = Script{};
  s_.open_result = {false, "COM PORT OCCUPIED", "Cannot open serial port /dev/x: No such file or directory"};
  const EntryResult occupied = run_result(std::string("/dev/x"), "", script_lib(), 0);
  EXPECT_EQ(occupied.code, 6);
  EXPECT_EQ(occupied.reason, "COM PORT OCCUPIED: Cannot open serial port /dev/x: No such file or directory");
  EXPECT_FALSE(ran);
}

TEST_F(ComWrapperTest, RaisedFailuresAreLoggedAndTurnedIntoCodes) {
  auto log_path = (dir_ / "run.log").string();
  // This open throws instead, yet ends the same way: one exit, and the code for its text, 21.
  s_.open_throws = "No COM port found!";
  auto plain = entry([](Transport&, Logger&, std::string, int) { return 0; });
  EXPECT_EQ(plain(std::monostate{}, log_path, script_lib(), 0), 21);
  EXPECT_EQ(s_.exits, 1);

  s_ = Script{};
  auto failing = entry([](Transport&, Logger&, std::string, int) -> int { throw Error("COM PORT DISCONNECT"); });
  EXPECT_EQ(failing(std::string("COM3"), log_path, script_lib(), 0), 7);
  EXPECT_EQ(s_.exits, 1);

  // A text the table maps to 0 must still read as a failure.
  s_ = Script{};
  auto zero = entry([](Transport&, Logger&, std::string, int) -> int { throw Error("ZERO BY MISTAKE"); });
  EXPECT_EQ(zero(std::string("COM3"), log_path, script_lib(), 0), 1);

  // The three runs shared one log file. Finding the first run's message after the last run shows
  // that later runs add to the file and do not empty it.
  std::string text = read_text(log_path);
  EXPECT_NE(text.find("Exception(No COM port found!)"), std::string::npos);
  EXPECT_NE(text.find("Exception(COM PORT DISCONNECT)"), std::string::npos);
}

// An error from exit is only logged: a result of 0 stays 0, and the 7 of a failed operation is not
// replaced by a code for the second error.
TEST_F(ComWrapperTest, FailingExitDoesNotReplaceTheResult) {
  auto log_path = (dir_ / "run.log").string();
  s_.exit_throws = "port vanished";
  auto ok = entry([](Transport&, Logger&, std::string, int) { return 0; });
  EXPECT_EQ(ok(std::string("COM3"), log_path, script_lib(), 0), 0);
  EXPECT_EQ(s_.exits, 1);

  s_ = Script{};
  s_.exit_throws = "port vanished";
  auto failing = entry([](Transport&, Logger&, std::string, int) -> int { throw Error("COM PORT DISCONNECT"); });
  EXPECT_EQ(failing(std::string("COM3"), log_path, script_lib(), 0), 7);
  EXPECT_EQ(s_.exits, 1);
  EXPECT_NE(read_text(log_path).find("IOError(port vanished)"), std::string::npos);
}

TEST_F(ComWrapperTest, OperationWithoutResultGivesZeroAndOthersPassThroughAfterExit) {
  auto soak = com_wrapper(std::function<void(Transport&, Logger&)>([](Transport&, Logger&) {}), kTable, factory());
  EXPECT_EQ(soak(std::string("COM3"), ""), 0);
  EXPECT_EQ(s_.exits, 1);

  s_ = Script{};
  // An int is not an error the wrapper turns into a code, so it reaches the caller, but only after
  // the transport's exit has run.
  auto odd = com_wrapper(std::function<void(Transport&, Logger&)>([](Transport&, Logger&) { throw 42; }), kTable,
                         factory());
  EXPECT_THROW(odd(std::string("COM3"), ""), int);
  EXPECT_EQ(s_.exits, 1);
}

// The result entry gives back the text that became the code, and nothing for
// a success or for an operation's own failure code; each call's reason is its
// own, not one left by the call before.
TEST_F(ComWrapperTest, TheResultEntryGivesTheReasonThatBecameTheCode) {
  struct Case {
    const char* what;
    std::optional<std::string> open_throws;
    OpenResult open_result;
    std::optional<std::string> body_throws;
    int body_code;
    std::string log;  // the log file's name
    EntryResult expected;
  };
  const std::vector<Case> cases = {
      {"a port that does not open",
       std::nullopt,
       {false, "COM PORT OCCUPIED"},
       std::nullopt,
       0,
       "",
       {6, "COM PORT OCCUPIED"}},
      {"a success", std::nullopt, {true, ""}, std::nullopt, 0, "", {0, ""}},
      {"a raised failure",
       std::nullopt,
       {true, ""},
       "COM PORT DISCONNECT",
       0,
       "",
       {7, "COM PORT DISCONNECT"}},
      {"the operation's own code", std::nullopt, {true, ""}, std::nullopt, 9, "", {9, ""}},
      {"a text the table maps to 0",
       std::nullopt,
       {true, ""},
       "ZERO BY MISTAKE",
       0,
       "",
       {1, "ZERO BY MISTAKE"}},
      {"a port that throws as it opens",
       "No COM port found!",
       {true, ""},
       std::nullopt,
       0,
       "",
       {21, "No COM port found!"}},
      {"a log folder that cannot be made",
       std::nullopt,
       {true, ""},
       std::nullopt,
       0,
       "a/b/run.log",
       {1, "Cannot create the log folder " + (dir_ / "a" / "b").string() + ": No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_ = Script{};
    s_.open_throws = c.open_throws;
    s_.open_result = c.open_result;
    auto run = result_entry([&](Transport&, Logger&, std::string, int) -> int {
      if (c.body_throws) throw Error(*c.body_throws);
      return c.body_code;
    });
    const EntryResult r = run(std::string("COM3"), c.log, script_lib(), 0);
    EXPECT_EQ(r.code, c.expected.code);
    EXPECT_EQ(r.reason, c.expected.reason);
  }
}

// The factory throws before a transport exists, so there is nothing to exit. Its text is not in
// the table, which leaves the general code 1.
TEST_F(ComWrapperTest, FactoryFailureIsACodeWithNothingToExit) {
  auto throwing = [](const TransportRequest&, Logger&) -> std::unique_ptr<Transport> {
    throw Error("DLL 'x' load fail!", "OSError");
  };
  auto run = com_wrapper(std::function<int(Transport&, Logger&)>([](Transport&, Logger&) { return 0; }), kTable,
                         throwing);
  EXPECT_EQ(run(std::string("USB0"), ""), 1);
}

}  // namespace
}  // namespace vrdl

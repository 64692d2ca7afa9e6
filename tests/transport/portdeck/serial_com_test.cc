#include "portdeck/serial_com.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "core/stop_request.h"
#include "logger/logger.h"
#include "pty_pair.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using namespace std::chrono_literals;
using testkit::PtyPair;
using testkit::read_text;
using testkit::TempDir;

// Polls up to 5000 times with a 1 ms sleep after each miss, so it gives up after five seconds at
// the earliest. The last call catches a change made during the final sleep.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// COM numbers start at 1 and the ttyS devices at 0, so 40 becomes ttyS39 and COM0 has no device to
// map to. A name without a number after COM is kept as a path.
TEST(SerialDevicePath, MapsComNamesAndNumbersAndKeepsPaths) {
  EXPECT_EQ(serial_device_path("COM1"), "/dev/ttyS0");
  EXPECT_EQ(serial_device_path("COM40"), "/dev/ttyS39");
  EXPECT_EQ(serial_device_path("7"), "/dev/ttyS6");
  EXPECT_EQ(serial_device_path("/dev/pts/3"), "/dev/pts/3");
  EXPECT_EQ(serial_device_path("COMX"), "COMX");
  EXPECT_THROW(serial_device_path("COM0"), Error);
  EXPECT_THROW(serial_device_path(""), Error);
}

// The line's output held back from a descriptor of its own: the device side
// takes nothing until resume() (or the object's end).
class HeldLine {
 public:
  explicit HeldLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::tcflow(fd_, TCOOFF), 0);
  }
  ~HeldLine() {
    resume();
    ::close(fd_);
  }
  HeldLine(const HeldLine&) = delete;
  HeldLine& operator=(const HeldLine&) = delete;
  void resume() { ::tcflow(fd_, TCOON); }

 private:
  int fd_;
};

class SerialComTest : public testing::Test {
 protected:
  // The log file lies in dir_, so dir_ must stay declared before log_: members are built in the
  // order of their declaration and destroyed in reverse.
  SerialComTest() : log_((dir_ / "t.log").string(), CRITICAL, DEBUG) {}
  std::string log_text() { return read_text(dir_ / "t.log"); }

  // Opens `com` and starts its receive thread.
  static void open_and_start(SerialCom& com) {
    OpenResult r = com.open_port();
    // A fatal assertion leaves only this helper. The calling test goes on with the port closed and
    // the receive thread not started.
    ASSERT_TRUE(r.ok) << r.error;
    com.start();
  }

  TempDir dir_;
  Logger log_;
  PtyPair pty_;
};

TEST_F(SerialComTest, CarriesBytesBothWays) {
  SerialCom com(pty_.path(), log_);
  EXPECT_FALSE(com.connection());
  open_and_start(com);
  EXPECT_TRUE(com.connection());
  EXPECT_EQ(com.serial_port(), pty_.path());
  EXPECT_EQ(com.connect_type(), "UART");
  EXPECT_FALSE(com.reliable());

  // The device's bytes pass through the receive thread and the ring, while the answer goes
  // straight out to the master side.
  pty_.send(as_bytes("hello"));
  EXPECT_EQ(com.read(5, 5.0), to_bytes("hello"));
  EXPECT_EQ(com.write(as_bytes("abc")), 3);
  EXPECT_EQ(pty_.receive(3, 5.0), to_bytes("abc"));
  EXPECT_NE(log_text().find("Open serial port " + pty_.path() + " SUCCESS, baudrate:115200bps"), std::string::npos);
  com.exit();
}

TEST_F(SerialComTest, ReopeningTheOpenPortOnlyConfirmsIt) {
  SerialCom com(pty_.path(), log_);
  open_and_start(com);
  pty_.send(as_bytes("keep"));
  // The four bytes must be in the ring before the second open; otherwise they could arrive after
  // it, and the test would not notice a reopen that empties the ring.
  ASSERT_TRUE(eventually([&] { return com.buffered() == 4; }));
  OpenResult again = com.open_port();
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(com.read(4, 1.0), to_bytes("keep"));
  EXPECT_NE(log_text().find("Serial port " + pty_.path() + " is already opened with 115200bps"), std::string::npos);
  com.exit();
}

TEST_F(SerialComTest, OpeningAnotherPortClosesTheFirstAndEmptiesTheRing) {
  PtyPair other;
  SerialCom com(pty_.path(), log_);
  open_and_start(com);
  pty_.send(as_bytes("old"));
  // Waits until the old bytes are really in the ring, so that the count of 0 after the switch
  // proves they were dropped.
  ASSERT_TRUE(eventually([&] { return com.buffered() == 3; }));

  com.port = other.path();
  ASSERT_TRUE(com.open_port().ok);
  EXPECT_EQ(com.buffered(), 0u);
  EXPECT_EQ(com.serial_port(), other.path());
  // Opening a port that is still held throws, as the occupied tests rely on, so this line also
  // fails if the switch leaves the first port open.
  SerialPort first(pty_.path(), 115200, 0.0);  // the first port is free again
  EXPECT_TRUE(first.is_open());

  other.send(as_bytes("new"));
  EXPECT_EQ(com.read(3, 5.0), to_bytes("new"));
  EXPECT_NE(log_text().find("Close serial port " + pty_.path()), std::string::npos);
  com.exit();
}

TEST_F(SerialComTest, HeldPortIsOccupied) {
  // Holds the port for the whole test, so both ways of naming it run into the same conflict.
  SerialPort holder(pty_.path(), 115200, 0.0);
  SerialCom by_path(pty_.path(), log_);
  EXPECT_EQ(by_path.open_port().error, "COM PORT OCCUPIED");
  EXPECT_FALSE(by_path.connection());

  // Under a number, the error line shows the number.
  SerialCom by_number(5LL, log_, [&](const std::string& name, int baud, double timeout) {
    // The opener is handed the name built from the number 5, though the port behind it is the held
    // pseudo-terminal.
    EXPECT_EQ(name, "COM5");
    return std::make_unique<SerialPort>(pty_.path(), baud, timeout);
  });
  OpenResult r = by_number.open_port();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "COM PORT OCCUPIED");
  std::string text = log_text();
  EXPECT_NE(text.find("COM port " + pty_.path() + " has been occupied."), std::string::npos);
  EXPECT_NE(text.find("COM port 5 has been occupied."), std::string::npos);
  by_path.exit();
  by_number.exit();
}

// The short error text is the same for both causes, so the line after it in the log is what tells
// a missing device from a held one.
TEST_F(SerialComTest, AFailedOpenGivesThePortsReasonOnTheNextLine) {
  SerialPort holder(pty_.path(), 115200, 0.0);
  const std::string missing = (dir_ / "nonexist").string();
  struct Case {
    std::string port;
    const char* reason;
  };
  const Case cases[] = {
      {missing, "No such file or directory"},
      {pty_.path(), "is held by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    SerialCom com(c.port, log_);
    // Both cases write to one log, so each looks only at the text added after this point.
    const std::size_t before = log_text().size();
    EXPECT_EQ(com.open_port().error, "COM PORT OCCUPIED");
    const std::string text = log_text().substr(before);
    const std::string occupied = "COM port " + c.port + " has been occupied.\n";
    const auto at = text.find(occupied);
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the single line after the occupied message: it starts past that message's newline
    // and runs to the next one. If no newline follows, the count is huge and substr stops at the
    // end of the text.
    const std::string next = text.substr(at + occupied.size(), text.find('\n', at + occupied.size()) - at - occupied.size());
    EXPECT_NE(next.find(c.reason), std::string::npos) << text;
    EXPECT_NE(next.find(c.port), std::string::npos) << text;
    com.exit();
  }
}

// The decorator turns the open's result into the run's last line: its
// reason must say what the system said (missing, busy, not a terminal).
TEST_F(SerialComTest, AFailedOpenHandsOnTheSystemsReason) {
  SerialPort holder(pty_.path(), 115200, 0.0);
  const std::string missing = (dir_ / "nonexist").string();
  const std::string plain = (dir_ / "plain.txt").string();
  testkit::write_text(plain, "not a terminal");
  const std::pair<std::string, std::string> cases[] = {
      {missing, "Cannot open serial port " + missing + ": No such file or directory"},
      {pty_.path(), "Serial port " + pty_.path() + " is busy: it is held by another program"},
      {plain, "Cannot configure serial port " + plain + ": Inappropriate ioctl for device"},
  };
  for (const auto& [port, reason] : cases) {
    SCOPED_TRACE(port);
    SerialCom com(port, log_);
    const OpenResult r = com.open_port();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "COM PORT OCCUPIED");
    EXPECT_EQ(r.reason, reason);
    com.exit();
  }
}

// A refused open names the group that owns the device, which the operator
// may need to join ("dialout" on many systems).
TEST(SerialAccessHint, NamesTheGroupThatOwnsTheDevice) {
  TempDir dir;
  const std::string device = (dir / "tty").string();
  testkit::write_text(device, "");
  const std::string hint = access_hint(device);
  EXPECT_EQ(hint.rfind(" (the port belongs to the group \"", 0), 0u) << hint;
  EXPECT_NE(hint.find("\"dialout\""), std::string::npos) << hint;
  EXPECT_EQ(access_hint((dir / "none").string()), "");
}

TEST_F(SerialComTest, FlushEmptiesRingAndPendingInput) {
  SerialCom com(pty_.path(), log_);
  ASSERT_TRUE(com.open_port().ok);  // receive thread not started: input stays pending
  pty_.send(as_bytes("pending"));
  // With no thread to take them, the seven bytes stay in the port's own input queue, which is what
  // this count shows.
  ASSERT_TRUE(eventually([&] { return com.get_received_bytes() == 7; }));
  com.flush();
  EXPECT_EQ(com.get_received_bytes(), 0u);
  com.start();
  pty_.send(as_bytes("z"));
  ASSERT_TRUE(eventually([&] { return com.buffered() == 1; }));
  // Asks for more than can come, so a leftover of "pending" would show up in the result instead of
  // being cut off by the length.
  EXPECT_EQ(com.read(8, 0.005), to_bytes("z"));  // only what came after the flush
  com.exit();
}

TEST_F(SerialComTest, BaudRateChangesOnlyWhenDifferent) {
  SerialCom com(pty_.path(), log_);
  com.set_baudrate(921600);  // no port yet: nothing happens
  open_and_start(com);
  // The port was opened at 115200, so this is no change and writes no log line.
  com.set_baudrate(115200);
  EXPECT_EQ(count_of(log_text(), "change uart baudrate"), 0);

  for (long long rate : {921600LL, 1000000LL, 3000000LL, 6000000LL}) {
    com.ioctl("SET BAUDRATE", {rate});
    EXPECT_EQ(com.baudrate(), rate);
    EXPECT_NE(log_text().find("change uart baudrate to " + std::to_string(rate) + "bps SUCCESS."), std::string::npos);
  }
  // Repeats the last rate of the loop. The count stays at 4, one line for each of the four real
  // changes.
  com.set_baudrate(6000000);
  EXPECT_EQ(count_of(log_text(), "change uart baudrate"), 4);
  EXPECT_THROW(com.set_baudrate(-5), Error);

  pty_.send(as_bytes("fast"));  // the line still works at the new rate
  EXPECT_EQ(com.read(4, 5.0), to_bytes("fast"));
  // The name is recognised although its case differs from the one given to ioctl above.
  EXPECT_TRUE(com.cmd_inquiry("Set Baudrate"));
  EXPECT_FALSE(com.cmd_inquiry("state_inquiry"));
  com.exit();
}

TEST_F(SerialComTest, PeerHangUpIsRaisedByEveryLaterReadAndWrite) {
  SerialCom com(pty_.path(), log_);
  open_and_start(com);
  pty_.send(as_bytes("xy"));
  ASSERT_TRUE(eventually([&] { return com.buffered() == 2; }));
  pty_.hang_up();
  // The thread ends by itself when it meets the hang-up. The reads below must wait for that, or
  // the first could still return the buffered bytes.
  ASSERT_TRUE(eventually([&] { return com.rx_thread_ended(); }));
  EXPECT_EQ(com.serial_exception(), "COM PORT DISCONNECT");
  // Two rounds show that the error stays set and is not used up by the first read.
  for (int i = 0; i < 2; ++i) {
    try {
      com.read(2, 1.0);  // even though two bytes are buffered
      FAIL() << "read did not raise";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "COM PORT DISCONNECT");
    }
  }
  try {
    com.write(as_bytes("q"));
    FAIL() << "write did not raise";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "COM PORT DISCONNECT");
  }
  std::string text = log_text();
  EXPECT_NE(text.find("Serial read "), std::string::npos);
  EXPECT_NE(text.find("Serial write "), std::string::npos);
  // That line belongs to a requested exit. Here the thread ended because the port was lost.
  EXPECT_EQ(text.find("Exiting com receive thread."), std::string::npos);
  EXPECT_NO_THROW(com.exit());  // the dead port still closes
  EXPECT_FALSE(com.connection());
}

}  // namespace

// Reaches the private time-out setters and the port they change.
class SerialComTimeoutPeer {
 public:
  // Keeps only a reference, so `com` must outlive the peer. The setters may be called without a
  // port, but rx() and tx() reach through the port handle and need an open one.
  explicit SerialComTimeoutPeer(SerialCom& com) : com_(com) {}
  void set_rx(std::optional<double> t) { com_.set_com_rx_timeout(t); }
  void set_tx(std::optional<double> t) { com_.set_com_tx_timeout(t); }
  std::optional<double> rx() const { return com_.serial_handle_->timeout(); }
  std::optional<double> tx() const { return com_.serial_handle_->write_timeout(); }

 private:
  SerialCom& com_;
};

namespace {

TEST_F(SerialComTest, ReadTimeOutChangeDiscardsPendingInputAndHolds) {
  SerialCom com(pty_.path(), log_);
  SerialComTimeoutPeer peer(com);
  peer.set_rx(2.0);  // no port held: nothing to change
  ASSERT_TRUE(com.open_port().ok);  // receive thread not started: input stays pending
  EXPECT_EQ(peer.rx(), SerialCom::kRxTimeout);

  pty_.send(as_bytes("stale"));
  // All five bytes must be pending first, so that the two time-out calls below are judged on the
  // same input.
  ASSERT_TRUE(eventually([&] { return com.get_received_bytes() == 5; }));
  peer.set_rx(SerialCom::kRxTimeout);  // the same value: the bytes stay
  EXPECT_EQ(com.get_received_bytes(), 5u);

  peer.set_rx(5.0);
  EXPECT_EQ(com.get_received_bytes(), 0u);
  EXPECT_EQ(peer.rx(), 5.0);
  // The port now waits for its bytes: with the old 1 ms a read would come
  // back empty before the late byte is sent.
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    pty_.send(as_bytes("x"));
  });
  // The check must not be a fatal one: leaving the test here would destroy the unjoined thread,
  // which ends the whole program.
  EXPECT_EQ(com.read_com(1), to_bytes("x"));
  late.join();
  com.exit();
}

TEST_F(SerialComTest, WriteTimeOutChangeTakesEffectOnTheNextWrite) {
  SerialCom com(pty_.path(), log_);
  SerialComTimeoutPeer peer(com);
  open_and_start(com);
  EXPECT_EQ(peer.tx(), std::nullopt);  // writes wait their line time and a margin
  peer.set_tx(std::nullopt);
  EXPECT_EQ(peer.tx(), std::nullopt);
  peer.set_tx(0.05);
  EXPECT_EQ(peer.tx(), 0.05);

  // With the line's output suspended, a write can only end by its time-out.
  HeldLine held(pty_.path());
  try {
    com.write(as_bytes("held back"));
    ADD_FAILURE() << "the write did not time out";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "COM PORT DISCONNECT");
  }
  EXPECT_NE(log_text().find("Serial write Write timeout"), std::string::npos) << log_text();
  held.resume();
  com.exit();
}

// One write of `data` on `com` from a thread of its own, while the line is
// held: the device takes nothing until `resume_after` seconds passed (never
// without). The line is let go after a bounded wait in any case, so that a
// write that would wait for ever ends and the test with it. Returns the
// write's count, or nothing when it threw (its text in `failure`); `waited`
// tells whether the write was still waiting at the bound.
struct HeldWrite {
  std::optional<long long> count;
  std::string failure;
  bool waited = false;
};
HeldWrite write_on_held_line(SerialCom& com, const std::string& path, ByteView data,
                             std::optional<double> resume_after) {
  HeldLine held(path);
  auto write = std::async(std::launch::async, [&] { return com.write(data); });
  if (resume_after) {
    std::this_thread::sleep_for(std::chrono::duration<double>(*resume_after));
    held.resume();
  }
  HeldWrite r;
  r.waited = write.wait_for(10s) != std::future_status::ready;
  held.resume();
  try {
    r.count = write.get();
  } catch (const Error& e) {
    r.failure = e.what();
  }
  return r;
}

// A write waits for a device that takes nothing as long as its bytes take on
// the line and a margin, no longer: then it fails as the port's disconnect,
// the reason in the log. A device that takes the bytes within that time
// gets them all, also when it takes longer than the margin alone.
TEST_F(SerialComTest, AWriteWaitsForADeviceThatTakesNothingItsLineTimeAndAMargin) {
  struct Case {
    const char* what;
    long long rate;
    std::size_t bytes;
    std::optional<double> resume_after;  // the device takes the bytes then
  };
  const Case cases[] = {
      {"never taken", 115200, 16, std::nullopt},
      {"taken after the margin, within the line time", 9600, 2400, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialCom com(pty_.path(), log_);
    open_and_start(com);
    com.set_baudrate(c.rate);
    const Bytes data = testkit::pattern(c.bytes);
    const HeldWrite r = write_on_held_line(com, pty_.path(), data, c.resume_after);
    EXPECT_FALSE(r.waited) << "the write still waited for the device";
    if (c.resume_after) {
      EXPECT_EQ(r.count, static_cast<long long>(c.bytes)) << r.failure;
      EXPECT_EQ(pty_.receive(c.bytes, 5.0), data);
    } else {
      EXPECT_EQ(r.failure, "COM PORT DISCONNECT");
      EXPECT_NE(log_text().find("Serial write Write timeout on serial port " + pty_.path() +
                                ": the device took 0 of 16 bytes in 2."),
                std::string::npos)
          << log_text();
    }
    com.exit();
  }
}

// Once a stop is requested, a write that the device does not take ends
// within a short grace, long before its own time (here half a minute) is
// up; a device that takes the bytes within the grace still gets them all.
TEST_F(SerialComTest, AStopRequestEndsAWriteThatTheDeviceDoesNotTake) {
  struct Case {
    const char* what;
    std::optional<double> resume_after;
  };
  const Case cases[] = {
      {"never taken", std::nullopt},
      {"taken within the grace", 0.1},
  };
  struct StopRequested {
    StopRequested() { request_stop(); }
    ~StopRequested() { clear_stop_request(); }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialCom com(pty_.path(), log_);
    open_and_start(com);
    com.set_baudrate(1200);
    const Bytes data = testkit::pattern(4000);
    StopRequested stop;
    const HeldWrite r = write_on_held_line(com, pty_.path(), data, c.resume_after);
    EXPECT_FALSE(r.waited) << "the write still waited for the device";
    if (c.resume_after) {
      EXPECT_EQ(r.count, 4000) << r.failure;
      EXPECT_EQ(pty_.receive(data.size(), 5.0), data);
    } else {
      EXPECT_EQ(r.failure, "COM PORT DISCONNECT");
      EXPECT_NE(log_text().find("Serial write Write stopped on serial port " + pty_.path()), std::string::npos)
          << log_text();
    }
    com.exit();
  }
}

TEST_F(SerialComTest, ExitClosesAndEndsTheThread) {
  SerialCom com(pty_.path(), log_);
  open_and_start(com);
  com.exit();
  EXPECT_TRUE(com.rx_thread_ended());
  EXPECT_FALSE(com.rx_thread_running());
  EXPECT_TRUE(com.rx_thread_transfer());
  EXPECT_FALSE(com.connection());
  EXPECT_FALSE(com.serial_port().has_value());
  // After an orderly close a write reports 0 bytes, whereas after a lost port it throws.
  EXPECT_EQ(com.write(as_bytes("late")), 0);  // nothing sent after closing
  EXPECT_NE(log_text().find("Exiting com receive thread."), std::string::npos);
  SerialPort again(pty_.path(), 115200, 0.0);  // released
  EXPECT_TRUE(again.is_open());
}

// Closing twice and then exiting must not throw, and since no port was ever held the log gets no
// closing line.
TEST_F(SerialComTest, ExitOrCloseWithoutAPortTouchesNothing) {
  SerialCom com(pty_.path(), log_);
  com.close_com();
  com.close_com();
  EXPECT_EQ(com.write(as_bytes("x")), 0);
  com.exit();
  EXPECT_FALSE(com.rx_thread_running());
  EXPECT_TRUE(com.rx_thread_transfer());
  EXPECT_EQ(log_text().find("Close serial port"), std::string::npos);
}

// The search sees "COM40" .. "COM1" through the opener; these stand for
// pseudo-terminals or are absent.
class SerialSearchTest : public SerialComTest {
 protected:
  // The opener captures the fixture, so it may be called only while the test runs. It notes the
  // name before looking it up, so names without a port are recorded as well.
  SerialCom::PortOpener opener() {
    return [this](const std::string& name, int baud, double timeout) {
      tried_.push_back(name);
      auto it = ports_.find(name);
      if (it == ports_.end()) throw Error("no such port " + name, "IOError");
      return std::make_unique<SerialPort>(it->second, baud, timeout);
    };
  }
  std::map<std::string, std::string> ports_;
  std::vector<std::string> tried_;
};

// COM40 is held and fails to open, COM39 opens and ends the search, and COM12 is not needed. The
// number found replaces the empty port, which is why a later open has nothing left to search for.
TEST_F(SerialSearchTest, FindsTheHighestFreePortAndKeepsItsNumber) {
  PtyPair held;
  SerialPort holder(held.path(), 115200, 0.0);
  ports_ = {{"COM40", held.path()}, {"COM39", pty_.path()}, {"COM12", pty_.path()}};
  SerialCom com(std::monostate{}, log_, opener());
  open_and_start(com);
  EXPECT_EQ(com.port, ComPort(39LL));
  EXPECT_EQ(com.serial_port(), "COM39");
  EXPECT_NE(log_text().find("Found the correct COM port: 39"), std::string::npos);
  pty_.send(as_bytes("ok"));
  EXPECT_EQ(com.read(2, 5.0), to_bytes("ok"));
  // Opening again confirms COM39 without a new search.
  tried_.clear();
  EXPECT_TRUE(com.open_port().ok);
  EXPECT_TRUE(tried_.empty());
  com.exit();
}

TEST_F(SerialSearchTest, NoFreePortRaises) {
  SerialCom com(std::monostate{}, log_, opener());
  try {
    com.open_port();
    FAIL() << "open_port did not raise";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No COM port found!");
  }
  // One try for each number from 40 down to 1, and then the search raises.
  EXPECT_EQ(tried_.size(), 40u);
  EXPECT_EQ(tried_.front(), "COM40");
  EXPECT_EQ(tried_.back(), "COM1");

  tried_.clear();
  // A limit of 0 leaves nothing to try, so it is rejected before the opener is called.
  EXPECT_THROW(com.search_com(0), Error);
  EXPECT_TRUE(tried_.empty());
  com.exit();
}

}  // namespace
}  // namespace vrdl

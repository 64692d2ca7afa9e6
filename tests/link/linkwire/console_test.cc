// The device console on the link: a command typed until its echo comes
// back, and the tool-mode escape answered by a response packet. The waits
// run on a fake clock.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "handshake_fakes.h"
#include "link_fixture.h"

namespace vrdl {
namespace {

// Differs from the fixture's transport just in the connection type it reports, which is what makes
// tool_connect() skip the console exchange.
class BluetoothTransport : public TimedTransport {
 public:
  using TimedTransport::TimedTransport;
  std::string connect_type() const override { return "BLUETOOTH"; }
};

// The fake clock drives the waits, so time-outs of seconds cost no real time and can be checked
// exactly. Each host write triggers at most one scripted answer, so the number of writes shows how
// often a command was repeated.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest()
      : scoped_(clock_),
        log_((dir_ / "link.log").string(), CRITICAL + 10, CRITICAL + 10),
        line_(clock_),
        link_(log_) {
    link_.interface_register(line_);
    link_.load_math_lib(VRDL_BIN_DIR);
    // The console answers each host write with the next scripted text.
    line_.set_on_host_write([this](ByteView) {
      // With no answer left the console stays silent, which is how the tests bring about a
      // time-out.
      if (answers_.empty()) return;
      line_.push(answers_.front());
      answers_.pop_front();
    });
  }
  void answer(std::string_view text) { answers_.push_back(to_bytes(text)); }
  void answer(const Bytes& b) { answers_.push_back(b); }
  double elapsed() { return std::chrono::duration<double>(clock_.now() - start_).count(); }
  std::size_t writes() const { return line_.writes().size(); }

  // Members are built in this order: the clock comes before the objects that use it, the folder
  // before the log inside it, and the link after its transport and log, so it is also destroyed
  // before them.
  FakeClock clock_;
  ScopedClock scoped_;
  Clock::time_point start_ = clock_.now();
  testkit::TempDir dir_;
  Logger log_;
  TimedTransport line_;
  Linkwire link_;
  std::deque<Bytes> answers_;
};

// Stale input is discarded once, then the command goes out with a newline. The echo may stand
// anywhere in the text read back, here behind a prompt. The answer is shorter than the 10000 bytes
// asked for, so the read lasts its full 0.2 s.
TEST_F(ConsoleTest, ShellCommandEndsOnItsEcho) {
  answer("\r\n> ver\r\nversion 1\r\n");
  EXPECT_TRUE(link_.send_shell_cmd(as_bytes("ver")));
  ASSERT_EQ(writes(), 1u);
  EXPECT_EQ(line_.writes()[0], to_bytes("ver\n"));
  ASSERT_EQ(line_.ioctls().size(), 1u);
  EXPECT_EQ(line_.ioctls()[0].cmd, "discard");
  EXPECT_EQ(line_.ioctls()[0].para, IoctlArgs{-1LL});
  EXPECT_EQ(line_.reads()[0].requested, 10000u);
  EXPECT_DOUBLE_EQ(line_.reads()[0].timeout, 0.2);
  EXPECT_NEAR(elapsed(), 0.2 + 0.1, 1e-9);  // the short read, then the pause after the echo
}

// "ve" and "r\n" would spell the command if joined, but each read is searched by itself, so a
// third write is needed.
TEST_F(ConsoleTest, EchoMustArriveWholeInOneReadAndMatchExactly) {
  answer("ve");
  answer("r\n");
  answer("xx ver yy");
  EXPECT_TRUE(link_.send_shell_cmd(as_bytes("ver")));
  EXPECT_EQ(writes(), 3u);

  line_.clear_writes();
  // Far more answers than the time-out allows for, so the failure comes from the wrong case and
  // not from a silent console.
  for (int i = 0; i < 100; ++i) answer("VER\n");
  const auto t0 = clock_.now();
  EXPECT_FALSE(link_.send_shell_cmd(as_bytes("ver")));
  EXPECT_GT(std::chrono::duration<double>(clock_.now() - t0).count(), 3.0);
}

TEST_F(ConsoleTest, SilentConsoleTimesOut) {
  EXPECT_FALSE(link_.send_shell_cmd(as_bytes("ver")));
  // After 15 reads exactly 3.0 s have passed, which is not yet more than the limit, so a 16th
  // write follows.
  EXPECT_EQ(writes(), 16u);  // one 0.2 s read per write, until more than 3 s passed
  line_.clear_writes();
  // Even a time-out of 0 allows one write and one read before giving up.
  EXPECT_FALSE(link_.send_shell_cmd(as_bytes("ver"), 0));
  EXPECT_EQ(writes(), 1u);
}

// Success is reported without touching the line: nothing is discarded, written or read.
TEST_F(ConsoleTest, ShellCommandDoesNothingInTransparentMode) {
  link_.transparent = true;
  EXPECT_TRUE(link_.send_shell_cmd(as_bytes("ver")));
  EXPECT_TRUE(line_.writes().empty());
  EXPECT_TRUE(line_.ioctls().empty());
  EXPECT_TRUE(line_.reads().empty());
}

// Neither the echoed text nor a valid response with another status ends the wait. The busy answer
// causes the same line to be sent again, and the OK that follows ends it.
TEST_F(ConsoleTest, ToolConnectWaitsForAnOkResponse) {
  Bytes echo_then_busy = to_bytes("\x1b tool\r\n");
  const Bytes busy = devsim::encode_response(LINKWIRE_BUSY);
  echo_then_busy.insert(echo_then_busy.end(), busy.begin(), busy.end());
  answer(echo_then_busy);
  answer(devsim::encode_response(LINKWIRE_OK));
  EXPECT_TRUE(link_.tool_connect(as_bytes("tool")));
  ASSERT_EQ(writes(), 2u);
  Bytes line(Linkwire::kToolEscape.begin(), Linkwire::kToolEscape.end());
  const Bytes rest = to_bytes("tool\n");
  line.insert(line.end(), rest.begin(), rest.end());
  EXPECT_EQ(line_.writes()[0], line);
  EXPECT_EQ(line_.writes()[1], line);
  // Input is discarded once before the first write, not before the repeat, which could otherwise
  // throw away a response.
  EXPECT_EQ(line_.ioctls().size(), 1u);

  line_.clear_writes();
  // The scripted answers are used up, so this call meets a silent console. Six waits make 3.0 s,
  // and the seventh passes the limit.
  EXPECT_FALSE(link_.tool_connect(as_bytes("tool")));
  EXPECT_EQ(writes(), 7u);  // one 0.5 s wait per write, until more than 3 s passed
}

// Builds its own link because the fixture's is already tied to a plain TimedTransport. Success
// must come without a write or a discard.
TEST(ToolConnect, BluetoothTransportAnswersAtOnce) {
  FakeClock fake;
  ScopedClock scoped(fake);
  testkit::TempDir dir;
  Logger log((dir / "link.log").string(), CRITICAL + 10, CRITICAL + 10);
  BluetoothTransport bt(fake);
  Linkwire link(log);
  link.interface_register(bt);
  EXPECT_TRUE(link.tool_connect(as_bytes("tool")));
  EXPECT_TRUE(bt.writes().empty());
  EXPECT_TRUE(bt.ioctls().empty());
}

}  // namespace
}  // namespace vrdl

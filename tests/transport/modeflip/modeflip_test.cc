#include "modeflip/modeflip.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "core/clock.h"
#include "core/error.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using testkit::read_text;
using testkit::TempDir;

using testkit::hex;

// ExtCmdParam takes a logger and does not use it.
Logger& unused_log() {
  static Logger log;
  return log;
}

Bytes block(unsigned subcode, std::uint32_t length, std::uint32_t addr) {
  Bytes b(kCommandBlockSize);
  ExtCmdParam(subcode, length, addr, b, unused_log());
  return b;
}

// 13 bytes: the tests below alter byte 3 to spoil the signature and byte 12, the last, to report a
// failure; zero there means success.
const Bytes kGoodStatus = hex("55534253 00000000 00000000 00");

// A USB transport as the switch sees it: records every write, answers each
// read from a script (nothing left: an empty reply, as after a time-out).
class FakeUsb : public Transport {
 public:
  std::vector<Bytes> writes;
  // A scripted result changes only what write() returns. The data is recorded in full, so a short
  // write still counts in `writes`.
  std::deque<long long> write_results;  // per write; empty: the whole length
  std::deque<Bytes> replies;
  std::optional<Error> write_failure;
  int reads = 0;

  OpenResult open_port() override { return {true, ""}; }
  void start() override {}
  bool connect_com() override { return true; }
  Bytes read(std::size_t read_bytes, double timeout) override {
    // Checked on each read, so any test that gets this far also verifies the reply size and the
    // one-second time-out.
    EXPECT_EQ(read_bytes, kStatusReplySize);
    EXPECT_EQ(timeout, 1.0);
    ++reads;
    if (replies.empty()) return {};
    Bytes r = replies.front();
    replies.pop_front();
    return r;
  }
  long long write(ByteView data) override {
    // Thrown before the data is recorded, so a failed write leaves `writes` empty.
    if (write_failure) throw *write_failure;
    writes.emplace_back(data.begin(), data.end());
    if (write_results.empty()) return static_cast<long long>(data.size());
    long long r = write_results.front();
    write_results.pop_front();
    return r;
  }
  void discard(long long) override {}
  bool cmd_inquiry(const std::string&) override { return false; }
  IoctlValue ioctl(const std::string&, const IoctlArgs&) override { return {}; }
  void exit() override {}
  bool reliable() const override { return true; }
  bool connection() const override { return true; }
  std::string connect_type() const override { return "USB"; }
};

class ModeflipTest : public testing::Test {
 protected:
  TempDir dir;
  std::string log_path = (dir / "log.txt").string();
  Logger log{log_path, CRITICAL, DEBUG};
  FakeClock fake_clock;
  // Refers to fake_clock and so has to be declared after it: the clock is built first and
  // destroyed last.
  ScopedClock scoped{fake_clock};
  FakeUsb usb;
  // 6656 is 0x1A00, the length seen in the download block and in the log line.
  Bytes stub = Bytes(6656, 0xA5);

  bool run_switch() { return vrdl_protocol_switch(usb, log, stub, 0x20000000, 0x20000101, &why); }
  std::string why;  // what the last failed switch said happened
};

// The subcode sits at offset 16 and the address at 24, low byte first. The two length fields, at 8
// and 20, are zero here.
TEST(ExtCmdParam, RunBlockMatchesTheWireLayoutByteForByte) {
  EXPECT_EQ(block(0x20, 0, 0x80), hex("55 53 42 43 00 00 00 00 00 00 00 00 00 00 10 CD 20 00 00 00 00 00 00 00 "
                                      "80 00 00 00 00 00 00"));
}

TEST(ExtCmdParam, DownloadBlockCarriesLengthTwiceAndAddress) {
  EXPECT_EQ(block(0x13, 6656, 0x12345678), hex("55 53 42 43 00 00 00 00 00 1A 00 00 00 00 10 CD 13 00 00 00 "
                                               "00 1A 00 00 78 56 34 12 00 00 00"));
  // Only the low eight bits of the subcode are stored.
  EXPECT_EQ(block(0x113, 1, 2)[16], 0x13);
}

TEST(ExtCmdParam, RefillingLeavesNoTraceOfThePreviousBlock) {
  Bytes b(40, 0xEE);
  // All-ones values fill every length and address byte, so any byte the second call failed to
  // overwrite would show as FF.
  ExtCmdParam(0x13, 0xFFFFFFFF, 0xFFFFFFFF, b, unused_log());
  ExtCmdParam(0x20, 0, 0x80, b, unused_log());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 31), block(0x20, 0, 0x80));
  // Bytes past the block belong to the caller and stay as they were.
  EXPECT_EQ(Bytes(b.begin() + 31, b.end()), Bytes(9, 0xEE));
}

TEST(ExtCmdParam, ShortBufferIsRefused) {
  Bytes b(30, 0xEE);
  try {
    ExtCmdParam(0x20, 0, 0x80, b, unused_log());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "IndexError");
  }
  // One byte too few, and nothing was written: the size is checked before the first byte is
  // stored.
  EXPECT_EQ(b, Bytes(30, 0xEE));
}

TEST_F(ModeflipTest, SendsBlockStubRunInOrderAndSettles) {
  usb.replies = {kGoodStatus, kGoodStatus};
  auto start = fake_clock.now();
  EXPECT_TRUE(run_switch());
  ASSERT_EQ(usb.writes.size(), 3u);
  EXPECT_EQ(usb.writes[0], block(0x13, 6656, 0x20000000));
  EXPECT_EQ(usb.writes[1], stub);
  EXPECT_EQ(usb.writes[2], block(0x20, 0, 0x20000101));
  EXPECT_EQ(usb.reads, 2);
  // The delay belongs to success only; the failing replies in the next test leave the clock where
  // it was.
  EXPECT_GE(fake_clock.seconds_since(start), 0.05);
  EXPECT_NE(read_text(log_path).find("modeflip 1a00"), std::string::npos);
}

TEST_F(ModeflipTest, BadDownloadReplyStopsBeforeTheRunCommand) {
  struct Case {
    const char* name;
    std::optional<Bytes> reply;  // nullopt: the device never answers
    std::string why;
  };
  Bytes wrong_signature = kGoodStatus;
  wrong_signature[3] = 'C';
  Bytes failed_status = kGoodStatus;
  failed_status[12] = 1;
  const Case cases[] = {
      {"no reply", std::nullopt, "no answer from the device to the download command within 1 s"},
      {"short reply", Bytes(kGoodStatus.begin(), kGoodStatus.end() - 1),
       "bad status reply to download command: [555342530000000000000000]"},
      {"wrong signature", wrong_signature, "bad status reply to download command: [55534243000000000000000000]"},
      {"failed status", failed_status, "the device refused the download command with status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usb = FakeUsb();
    if (c.reply) usb.replies = {*c.reply, kGoodStatus};
    auto start = fake_clock.now();
    EXPECT_FALSE(run_switch());
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(usb.writes.size(), 2u);  // block and stub, no run block
    EXPECT_EQ(usb.reads, 1);
    EXPECT_EQ(fake_clock.seconds_since(start), 0.0);
  }
  EXPECT_NE(read_text(log_path).find("bad status reply to download command"), std::string::npos);
}

TEST_F(ModeflipTest, BadRunReplyFails) {
  Bytes failed_status = kGoodStatus;
  failed_status[12] = 2;
  usb.replies = {kGoodStatus, failed_status};
  EXPECT_FALSE(run_switch());
  EXPECT_EQ(why, "the device refused the run command with status 2");
  EXPECT_EQ(usb.writes.size(), 3u);
  EXPECT_EQ(usb.reads, 2);
}

TEST_F(ModeflipTest, ShortWriteFailsAtThatStep) {
  struct Case {
    std::deque<long long> results;
    std::size_t writes;
    int reads;
    const char* why;
  };
  const Case cases[] = {
      {{3}, 1, 0, "the download block write sent 3 of 31 bytes"},
      {{31, 6655}, 2, 0, "the stub write sent 6655 of 6656 bytes"},
      {{31, 6656, 0}, 3, 1, "the run block write sent 0 of 31 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writes);
    usb = FakeUsb();
    usb.replies = {kGoodStatus, kGoodStatus};
    usb.write_results = c.results;
    EXPECT_FALSE(run_switch());
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(usb.writes.size(), c.writes);
    EXPECT_EQ(usb.reads, c.reads);
  }
}

TEST_F(ModeflipTest, TransportFailurePassesOut) {
  usb.write_failure = Error("NO USB DEVICE CONNECTED");
  try {
    // An exception from the transport reaches the caller with its text unchanged; it isn't turned
    // into a false result.
    run_switch();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "NO USB DEVICE CONNECTED");
  }
  EXPECT_TRUE(usb.writes.empty());
}

}  // namespace
}  // namespace vrdl

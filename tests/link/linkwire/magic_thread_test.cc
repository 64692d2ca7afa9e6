// The connect-magic thread: it sends only while resumed, pauses after its
// current pass, ends on a stop and is joined by the destructor; its magics
// never fall inside a packet that the caller's thread is writing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/error.h"
#include "link_fixture.h"

namespace vrdl {
namespace {

// The thread's controls are for hosts that derive from the link.
class MagicLink : public Linkwire {
 public:
  using Linkwire::Linkwire;
  using Linkwire::pause_sub_thread_send;
  using Linkwire::resume_sub_thread_send;
  using Linkwire::stop_sub_thread;
};

class MagicThreadTest : public ::testing::Test {
 protected:
  MagicThreadTest() : log_((dir_ / "link.log").string(), CRITICAL + 10, DEBUG), link_(log_) {
    link_.interface_register(transport_);
    link_.load_math_lib(VRDL_BIN_DIR);
    link_.connect_wait = 0.001;
  }
  bool logged(const std::string& s) {
    return testkit::read_text((dir_ / "link.log").string()).find(s) != std::string::npos;
  }
  std::size_t magics() {
    std::size_t n = 0;
    for (const auto& w : transport_.writes()) n += w == to_bytes(Linkwire::kConnectMagic);
    return n;
  }
  // Waits (real time, bounded) until `pred` holds.
  template <typename P>
  bool eventually(P pred) {
    for (int i = 0; i < 2000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  testkit::TempDir dir_;
  Logger log_;
  devsim::FakeTransport transport_;
  MagicLink link_;
};

TEST_F(MagicThreadTest, SendsOnlyWhileResumedAndEndsOnStop) {
  link_.start_sub_thread();
  EXPECT_THROW(link_.start_sub_thread(), Error);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(transport_.writes().empty());  // started, never resumed

  link_.resume_sub_thread_send();
  ASSERT_TRUE(eventually([&] { return magics() >= 3; }));
  link_.pause_sub_thread_send();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pass under way ends
  const std::size_t paused = transport_.writes().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(transport_.writes().size(), paused);
  EXPECT_EQ(magics(), paused);  // nothing but magics

  link_.resume_sub_thread_send();
  ASSERT_TRUE(eventually([&] { return magics() > paused; }));
  link_.stop_sub_thread();
  ASSERT_TRUE(eventually([&] { return logged("Exiting uart send thread."); }));
  const std::size_t stopped = transport_.writes().size();
  link_.resume_sub_thread_send();  // no effect on an ended thread
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(transport_.writes().size(), stopped);
}

TEST_F(MagicThreadTest, StopWhilePausedEndsWithoutWriting) {
  link_.start_sub_thread();
  link_.stop_sub_thread();
  ASSERT_TRUE(eventually([&] { return logged("Exiting uart send thread."); }));
  EXPECT_TRUE(transport_.writes().empty());
}

TEST_F(MagicThreadTest, MagicsNeverFallInsideAPacket) {
  link_.connect_wait = 0;
  link_.start_sub_thread();
  link_.resume_sub_thread_send();
  Bytes payload(64, 0x5A);
  // Packets until the thread has put a fair number of magics among them.
  std::size_t sent = 0;
  while (sent < 300 || ((sent % 100 != 0 || magics() < 50) && sent < 100000)) {
    link_.send_uart_data_packet(payload, payload.size(), 0x0800, UART_PACKET_TYPE_ISO);
    ++sent;
  }
  link_.join_sub_thread();

  const auto writes = transport_.writes();
  std::size_t packets = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i] == to_bytes(Linkwire::kConnectMagic)) continue;
    // A head, then its CRC, then its payload, with nothing between.
    ASSERT_EQ(writes[i].size(), UART_PACKET_HEAD_LEN) << i;
    ASSERT_EQ(writes[i][0], UART_PACKET_TYPE_ISO) << i;
    ASSERT_LT(i + 2, writes.size());
    ASSERT_EQ(writes[i + 1].size(), 2u) << i;
    ASSERT_EQ(writes[i + 2], payload) << i;
    i += 2;
    ++packets;
  }
  EXPECT_EQ(packets, sent);
  EXPECT_GE(magics(), 50u);
}

TEST_F(MagicThreadTest, FailingWriteEndsTheThreadAndDestructorJoinsARunningOne) {
  {
    MagicLink failing(log_);
    failing.write = [](ByteView) -> long long { throw Error("COM PORT DISCONNECT"); };
    failing.start_sub_thread();
    failing.resume_sub_thread_send();
    ASSERT_TRUE(eventually([&] { return logged("connect-magic thread ended: COM PORT DISCONNECT"); }));
  }
  EXPECT_FALSE(logged("Exiting uart send thread."));
  {
    MagicLink running(log_);
    running.interface_register(transport_);
    running.connect_wait = 0.001;
    running.start_sub_thread();
    running.resume_sub_thread_send();
    ASSERT_TRUE(eventually([&] { return magics() > 0; }));
  }  // joined here
  EXPECT_TRUE(logged("Exiting uart send thread."));
}

}  // namespace
}  // namespace vrdl

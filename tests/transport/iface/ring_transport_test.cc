/*
 * Drives RingTransport through a subclass whose receive step takes chunks from a queue the test
 * fills, so the receive thread runs without a device. A chunk goes from feed() to the queue, is
 * moved by the receive thread through store_received() into the ring, and leaves on the test's
 * thread by read() or discard(). The fixture opens the port and then starts the thread, so its
 * tests begin with a live receiver. As that thread keeps its own pace, tests poll with
 * eventually() before they check a buffered count. The last test runs a producer and a consumer at
 * once over a long stream.
 */
#include "iface/ring_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "logger/logger.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

using namespace std::chrono_literals;
using testkit::read_text;
using testkit::TempDir;

// A ring transport whose "device" is a queue of chunks the test feeds; a
// chunk of text "!fail" makes the step throw.
class FeedTransport : public RingTransport {
 public:
  explicit FeedTransport(Logger& log) : RingTransport(log) {}
  // The receive thread runs this class's receive_step(), which uses mu_, cv_ and queue_. It has to
  // be joined here, since those members are already destroyed when the base destructor runs.
  ~FeedTransport() override {
    stop_rx_thread();
    join_rx_thread();
  }

  OpenResult open_port() override {
    set_connection(true);
    resume_rx_thread();
    return {true, ""};
  }
  long long write(ByteView data) override { return static_cast<long long>(data.size()); }
  void exit() override {
    stop_rx_thread();
    join_rx_thread();
  }
  bool reliable() const override { return false; }
  std::string connect_type() const override { return "UART"; }

  void feed(Bytes chunk) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      queue_.push_back(std::move(chunk));
    }
    cv_.notify_all();
  }
  std::size_t dropped() {
    std::lock_guard<std::mutex> lk(mu_);
    return dropped_;
  }

  using RingTransport::pause_rx_thread;
  using RingTransport::resume_rx_thread;
  using RingTransport::stop_rx_thread;

 protected:
  // Handles at most one chunk per call. A wake-up goes before queued data: the step returns with
  // the queue untouched, and a later step takes the chunk.
  void receive_step() override {
    Bytes chunk;
    {
      std::unique_lock<std::mutex> lk(mu_);
      // The predicate covers spurious wake-ups as well as a feed() or a wake that came before this
      // wait began.
      cv_.wait(lk, [this] { return !queue_.empty() || woken_; });
      if (woken_) {
        // One wake ends one step. Left set, the flag would make each later step return at once and
        // no chunk would be taken again.
        woken_ = false;
        return;
      }
      chunk = std::move(queue_.front());
      queue_.pop_front();
    }
    if (chunk == to_bytes("!fail")) throw Error("device fell over", "IOError");
    // Runs without mu_, because storing can wait for room in a full ring; holding the lock would
    // block feed(), dropped() and the very wake-up meant to end the step. The result is the number
    // of bytes stored, and the shortfall counts as dropped.
    std::size_t n = store_received(chunk);
    std::lock_guard<std::mutex> lk(mu_);
    dropped_ += chunk.size() - n;
  }
  void wake_receive_step() override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Set under the lock, so the change can't fall between the waiter's test of the predicate
      // and its going to sleep, where the notification would be lost.
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> queue_;
  bool woken_ = false;
  std::size_t dropped_ = 0;
};

// Byte i of a stream is (from + i) % 251, so a piece can be checked from its offset alone:
// counting(2) is 0, 1 and counting(3, 2) goes on with 2, 3, 4. With a period of 251, data
// displaced by 256 bytes does not match.
Bytes counting(std::size_t n, std::size_t from = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((from + i) % 251);
  return b;
}

// Waits (bounded) until `pred` holds; the receive thread runs on its own.
template <class Pred>
bool eventually(Pred pred) {
  // At least five seconds of sleeping before it gives up; the check after the loop covers the last
  // sleep.
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

class RingTransportTest : public testing::Test {
 protected:
  RingTransportTest() : log_((dir_ / "t.log").string(), CRITICAL, DEBUG) {
    com_ = std::make_unique<FeedTransport>(log_);
    com_->open_port();
    com_->start();
  }
  std::string log_text() { return read_text(dir_ / "t.log"); }

  // Declaration order matters: members are destroyed in reverse, so com_ joins its thread while
  // the logger still exists, and the logger goes before its directory.
  TempDir dir_;
  Logger log_;
  std::unique_ptr<FeedTransport> com_;
};

double seconds_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST_F(RingTransportTest, ReadReturnsAtOnceWhenEnoughIsBufferedOrNothingIsAsked) {
  com_->feed(counting(10));
  ASSERT_TRUE(eventually([&] { return com_->buffered() == 10; }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(com_->read(0, 5.0), Bytes{});
  EXPECT_EQ(com_->read(4, 5.0), counting(4));
  EXPECT_EQ(com_->read(6, 5.0), counting(6, 4));
  // Each read was allowed five seconds, so a total below one shows that none of them waited.
  EXPECT_LT(seconds_of(std::chrono::steady_clock::now() - t0), 1.0);
}

TEST_F(RingTransportTest, ReadTimesOutWithWhatIsThere) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(com_->read(8, 0.005), Bytes{});
  EXPECT_GE(seconds_of(std::chrono::steady_clock::now() - t0), 0.005);

  com_->feed(counting(3));
  ASSERT_TRUE(eventually([&] { return com_->buffered() == 3; }));
  t0 = std::chrono::steady_clock::now();
  // A part of the request doesn't shorten the wait: the read stays for the full time-out, then
  // hands over the three bytes it has.
  EXPECT_EQ(com_->read(8, 0.005), counting(3));
  EXPECT_GE(seconds_of(std::chrono::steady_clock::now() - t0), 0.005);
}

TEST_F(RingTransportTest, ReadWakesWhenTheMissingBytesArrive) {
  std::thread later([&] {
    com_->feed(counting(2));
    std::this_thread::sleep_for(2ms);
    com_->feed(counting(3, 2));
  });
  EXPECT_EQ(com_->read(5, 30.0), counting(5));  // returns on arrival, not after 30 s
  later.join();
}

TEST_F(RingTransportTest, DiscardAllAndDiscardCount) {
  com_->discard(-1);  // empty: nothing dropped, nothing logged
  com_->feed(counting(10));
  ASSERT_TRUE(eventually([&] { return com_->buffered() == 10; }));
  com_->discard(4);
  EXPECT_EQ(com_->buffered(), 6u);
  // A count of -1 takes whatever is buffered, here the 6 left of 10, and the log reports that real
  // number.
  com_->discard(-1);
  EXPECT_EQ(com_->buffered(), 0u);
  std::string text = log_text();
  EXPECT_NE(text.find("Discard 4 bytes data!"), std::string::npos);
  EXPECT_NE(text.find("Discard 6 bytes data!"), std::string::npos);
  EXPECT_EQ(text.find("Discard 0"), std::string::npos);
}

TEST_F(RingTransportTest, DiscardCountWaitsForTheBytesAndRefusesTheImpossible) {
  std::thread later([&] {
    std::this_thread::sleep_for(2ms);
    com_->feed(counting(7));
  });
  // Blocks until five bytes have come. Bytes 0 to 4 go, so the two left are counting(2, 5).
  com_->discard(5);
  later.join();
  ASSERT_TRUE(eventually([&] { return com_->buffered() == 2; }));
  EXPECT_EQ(com_->read(2, 1.0), counting(2, 5));

  // The ring holds at most kBufLen - 1 bytes, so this count could never be reached and has to be
  // refused rather than waited for.
  EXPECT_THROW(com_->discard(static_cast<long long>(RxRing::kBufLen)), Error);
  com_->exit();  // nobody left to deliver: a waiting discard would never end
  EXPECT_THROW(com_->discard(1), Error);
}

TEST_F(RingTransportTest, FullRingMakesTheReceiveThreadWaitForRoomInsteadOfDropping) {
  Bytes big = counting(RxRing::kCapacity + 1000);
  com_->feed(big);
  ASSERT_TRUE(eventually([&] { return com_->buffered() == RxRing::kCapacity; }));
  Bytes got = com_->read(1500, 1.0);
  // The 1000 bytes that did not fit follow once there is room.
  ASSERT_TRUE(eventually([&] { return com_->buffered() == RxRing::kCapacity - 1500 + 1000; }));
  // The ring holds kCapacity - 500 bytes now, so this read runs into its time-out and returns them
  // all. With the 1500 from before that makes kCapacity + 1000, the whole chunk.
  Bytes rest = com_->read(RxRing::kCapacity, 1.0);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, big);
  EXPECT_EQ(com_->dropped(), 0u);
}

TEST_F(RingTransportTest, PauseEndsAWaitForRoomAndDropsOnlyTheRest) {
  com_->feed(counting(RxRing::kCapacity + 10));
  ASSERT_TRUE(eventually([&] { return com_->buffered() == RxRing::kCapacity; }));
  com_->pause_rx_thread();  // returns only once the step has given up
  // Needs no polling: receive_step() adds the shortfall to dropped_ before it returns, and the
  // pause waits for that return.
  EXPECT_EQ(com_->dropped(), 10u);
  EXPECT_EQ(com_->buffered(), RxRing::kCapacity);  // pausing keeps the ring
}

TEST_F(RingTransportTest, ReceiveThreadFailureIsRaisedByEveryLaterRead) {
  com_->feed(counting(4));
  com_->feed(to_bytes("!fail"));
  ASSERT_TRUE(eventually([&] { return com_->rx_thread_ended(); }));
  // Two rounds show that raising the failure doesn't clear it. It also goes before data: one byte
  // is asked for while four are buffered.
  for (int i = 0; i < 2; ++i) {
    try {
      com_->read(1, 0.0);
      FAIL() << "read did not raise the failure";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "device fell over");
      EXPECT_EQ(e.kind(), "IOError");
    }
  }
  EXPECT_EQ(com_->buffered(), 4u);  // the ring keeps what it holds
  EXPECT_EQ(log_text().find("Exiting com receive thread."), std::string::npos);
}

TEST_F(RingTransportTest, FailureWhileReadWaitsEndsTheWait) {
  std::thread later([&] {
    std::this_thread::sleep_for(2ms);
    com_->feed(to_bytes("!fail"));
  });
  EXPECT_THROW(com_->read(10, 30.0), Error);
  later.join();
}

TEST_F(RingTransportTest, StopWakesAPausedThreadWhichSaysGoodbye) {
  com_->pause_rx_thread();
  EXPECT_FALSE(com_->rx_thread_transfer());
  com_->stop_rx_thread();
  EXPECT_FALSE(com_->rx_thread_running());
  // Stopping turns transfer back on; a thread still parked by the pause would never get to its
  // farewell line.
  EXPECT_TRUE(com_->rx_thread_transfer());
  ASSERT_TRUE(eventually([&] { return com_->rx_thread_ended(); }));
  EXPECT_NE(log_text().find("Exiting com receive thread."), std::string::npos);
  EXPECT_FALSE(com_->rx_failure().has_value());
}

TEST_F(RingTransportTest, StartTwiceIsRefused) { EXPECT_THROW(com_->start(), Error); }

TEST_F(RingTransportTest, IoctlLooksCommandsUpInLowerCase) {
  com_->feed(counting(3));
  ASSERT_TRUE(eventually([&] { return com_->buffered() == 3; }));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(com_->ioctl("DISCARD", {-1LL})));
  EXPECT_EQ(com_->buffered(), 0u);

  EXPECT_TRUE(com_->cmd_inquiry("Discard"));
  EXPECT_FALSE(com_->cmd_inquiry("state_inquiry"));
  EXPECT_EQ(com_->ioctl("CMD_Inquiry", {std::string("DISCARD")}), IoctlValue(true));

  // An unknown command is logged in the caller's spelling and yields an empty result; it does not
  // throw.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(com_->ioctl("Modify_UUID", {std::string("SPP")})));
  EXPECT_NE(log_text().find("NOT support command: Modify_UUID"), std::string::npos);

  EXPECT_THROW(com_->ioctl("discard"), Error);  // its count is missing
}

// One producer, one consumer, chunk and read sizes at random, the ring
// wrapping many times and filling up now and then: every byte arrives once,
// in order.
TEST(RingTransportStress, ProducerAndConsumerAgreeOnEveryByte) {
  Logger log("", CRITICAL, CRITICAL);
  FeedTransport com(log);
  com.open_port();
  com.start();
  constexpr std::size_t kTotal = 12u << 20;
  std::thread producer([&] {
    // Fixed seeds repeat the same sizes in each run; only the interleaving of the threads varies.
    std::mt19937 rng(7);
    for (std::size_t sent = 0; sent < kTotal;) {
      std::size_t n = std::min<std::size_t>(kTotal - sent, 1 + rng() % 9000);
      com.feed(counting(n, sent));
      sent += n;
    }
  });
  std::mt19937 rng(11);
  std::size_t got = 0;
  bool in_order = true;
  while (got < kTotal && in_order) {
    // Capped at what is still to come, or the last read would wait out its time-out for bytes
    // nobody sends.
    Bytes b = com.read(std::min<std::size_t>(kTotal - got, 1 + rng() % 20000), 5.0);
    ASSERT_FALSE(b.empty()) << "stalled at " << got;
    in_order = b == counting(b.size(), got);
    got += b.size();
  }
  // feed() never waits for room, so the producer finishes even if the loop above ended early on a
  // mismatch.
  producer.join();
  EXPECT_TRUE(in_order) << "out of order near " << got;
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(com.dropped(), 0u);
}

}  // namespace
}  // namespace vrdl

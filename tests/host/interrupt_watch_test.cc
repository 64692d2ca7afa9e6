// The host's interrupt machinery inside one process: the signal watch's end
// and its failure, and the interruptible transport's reads and writes
// around the operator's stop.
#include "host/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/stop_request.h"
#include "devsim/fake_transport.h"
#include "logger/logger.h"

namespace vrdl {
namespace {

using namespace std::chrono_literals;

// Whether each of the three signals is blocked in this thread.
std::vector<bool> blocked_now() {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return {::sigismember(&mask, SIGINT) == 1, ::sigismember(&mask, SIGTERM) == 1, ::sigismember(&mask, SIGHUP) == 1};
}

TEST(InterruptWatch, ItsEndLeavesBlockedWhatWasBlockedBefore) {
  struct Case {
    const char* what;
    std::vector<int> blocked;
  };
  const Case cases[] = {
      {"none", {}},
      {"SIGHUP", {SIGHUP}},
      {"all three", {SIGINT, SIGTERM, SIGHUP}},
  };
  sigset_t saved;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &saved);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : c.blocked) ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_SETMASK, &set, nullptr);
    const std::vector<bool> before = blocked_now();
    {
      InterruptWatch watch;
      EXPECT_EQ(blocked_now(), std::vector<bool>(3, true));
    }
    EXPECT_EQ(blocked_now(), before);
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// The watch meets a failure of its poll (more descriptors than the process
// may have): at its first poll, or at the one after the first signal woke
// it. A second signal follows. Ends the process normally when neither
// signal ended it.
void watch_that_fails_then_signal() {
  InterruptWatch watch;
  const rlimit one{1, 1};
  ::setrlimit(RLIMIT_NOFILE, &one);
  ::kill(::getpid(), SIGINT);
  for (int i = 0; i < 500 && !stop_requested(); ++i) std::this_thread::sleep_for(10ms);
  ::kill(::getpid(), SIGTERM);
  for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(10ms);
  std::_Exit(0);
}

// A watch that fails must not leave the signals blocked with nobody taking
// them: it says so once, and the signals act as without a watch (whichever
// of the two met the failed watch ends the process).
TEST(InterruptWatchDeathTest, AWatchThatFailsSaysSoAndLetsTheSignalsActAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto ended_by_a_signal_sent = [](int status) {
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM);
  };
  EXPECT_EXIT(watch_that_fails_then_signal(), ended_by_a_signal_sent,
              "the interrupt signals can no longer be watched \\(poll: ");
}

// A device transport behind the interruptible wrapper, with its fake device
// at hand.
class InterruptibleTransportTest : public testing::Test {
 protected:
  // In SetUp, so that a derived fixture's inner transport is the one made.
  void SetUp() override {
    const TransportFactory factory = interruptible([this](const TransportRequest&, Logger&) {
      auto inner = make_inner();
      device_ = inner.get();
      return std::unique_ptr<Transport>(std::move(inner));
    });
    transport_ = factory(TransportRequest{}, log_);
  }
  ~InterruptibleTransportTest() override { clear_stop_request(); }

  virtual std::unique_ptr<devsim::FakeTransport> make_inner() { return std::make_unique<devsim::FakeTransport>(); }

  Logger log_{"", CRITICAL + 10, CRITICAL + 10};
  devsim::FakeTransport* device_ = nullptr;
  std::unique_ptr<Transport> transport_;
};

// Time-outs that are no finite number of seconds: an infinite (or
// enormous) one waits until the bytes came; none, a negative one and NaN
// look once without waiting.
TEST_F(InterruptibleTransportTest, ATimeOutThatIsNoFiniteLengthIsDefined) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double timeout;
    bool waits;
  };
  const Case cases[] = {
      {"infinite", kInf, true},
      {"enormous", 1e300, true},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
      {"negative", -1, false},
      {"negative infinite", -kInf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_->push(as_bytes("late"), 0.5);
    const Bytes got = transport_->read(4, c.timeout);
    if (c.waits) {
      EXPECT_EQ(got, to_bytes("late"));
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(transport_->read(4, 5.0), to_bytes("late"));
    }
  }
}

// Once the exit request has been thrown, the closing steps of the layers
// above may read again: they get nothing, at once, and no second request.
// Writes still pass.
TEST_F(InterruptibleTransportTest, AfterTheExitRequestReadsGiveNothingAtOnce) {
  device_->push(as_bytes("data"));
  request_stop();
  EXPECT_THROW(transport_->read(4, 1.0), RunInterrupted);
  for (int i = 0; i < 2; ++i) {
    Bytes got;
    EXPECT_NO_THROW(got = transport_->read(4, 60.0));
    EXPECT_TRUE(got.empty());
  }
  EXPECT_EQ(transport_->write(as_bytes("bye")), 3);
  EXPECT_EQ(device_->written(), to_bytes("bye"));
}

// A transport whose every write fails as the port's disconnect.
class FailingWrites : public devsim::FakeTransport {
 public:
  long long write(ByteView) override { throw Error("COM PORT DISCONNECT"); }
};

class FailingWriteTest : public InterruptibleTransportTest {
 protected:
  std::unique_ptr<devsim::FakeTransport> make_inner() override { return std::make_unique<FailingWrites>(); }
};

// A failed write is the port's failure, unless the stop had been asked for:
// then the port gave up because of it, and the write ends the run as the
// interrupt does.
TEST_F(FailingWriteTest, AWriteThatFailsAfterTheStopIsTheExitRequest) {
  EXPECT_THROW(transport_->write(as_bytes("x")), Error);
  request_stop();
  EXPECT_THROW(transport_->write(as_bytes("x")), RunInterrupted);
  // Thrown once: a later failure is the port's own again.
  EXPECT_THROW(transport_->write(as_bytes("x")), Error);
}

}  // namespace
}  // namespace vrdl

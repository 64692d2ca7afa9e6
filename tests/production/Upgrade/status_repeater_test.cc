// The status line's thread on the fake clock: the dot cycle and its pacing,
// restarts, stops, and a failing send. The thread's pauses move the fake
// clock, so a second of status costs no real time.
#include "Upgrade/status_repeater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "logger/logger.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

struct Sent {
  std::string text;
  Clock::time_point at;
};

// Records what the thread sends, with the clock time of each send.
class Recorder {
 public:
  void send(const std::string& text) {
    std::lock_guard<std::mutex> l(mu_);
    sent_.push_back({text, clock().now()});
    cv_.notify_all();
  }
  // Waits (a generous real-time bound, never reached when all is well)
  // until `n` sends have arrived.
  bool wait_for(std::size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return sent_.size() >= n; });
  }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
};

std::vector<std::string> texts(const std::vector<Sent>& sent, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n && i < sent.size(); ++i) out.push_back(sent[i].text);
  return out;
}

class StatusRepeaterTest : public ::testing::Test {
 protected:
  FakeClock fake_;
  ScopedClock scoped_{fake_};
  testkit::TempDir dir_;
  Logger log_{(dir_ / "status.log").string(), WARNING, INFO};
  Recorder rec_;
  StatusRepeater status_{log_, [this](const std::string& t) { rec_.send(t); }};
};

TEST_F(StatusRepeaterTest, RepeatsWithGrowingDotsAboutOnceASecond) {
  const auto start = fake_.now();
  status_.loop_hint("DOWNLOAD START!");
  ASSERT_TRUE(rec_.wait_for(8));
  status_.exit_show_process();
  const auto sent = rec_.sent();

  EXPECT_EQ(texts(sent, 8),
            (std::vector<std::string>{"DOWNLOAD START!", "DOWNLOAD START!.", "DOWNLOAD START!..",
                                      "DOWNLOAD START!...", "DOWNLOAD START!....", "DOWNLOAD START!.....",
                                      "DOWNLOAD START!", "DOWNLOAD START!."}));
  EXPECT_EQ(sent[0].at, start) << "the first send comes at once";
  for (std::size_t i = 1; i < 8; ++i) {
    const auto gap = sent[i].at - sent[i - 1].at;
    EXPECT_GT(gap, seconds(1.0)) << "send " << i;
    EXPECT_LE(gap, seconds(1.01)) << "send " << i;
  }
  EXPECT_FALSE(status_.show_process_running);
  EXPECT_TRUE(status_.terminate_show_process);

  // The bare text goes to the log once (at info: the file takes no debug
  // lines); the sends themselves are the sender's to log.
  const std::string log = testkit::read_text(dir_ / "status.log");
  EXPECT_NE(log.find("DOWNLOAD START!"), std::string::npos);
  EXPECT_EQ(log.find("DOWNLOAD START!"), log.rfind("DOWNLOAD START!"));
}

TEST_F(StatusRepeaterTest, ANewTextEndsTheOldThreadAndStartsWithoutDots) {
  status_.loop_hint("write storage 0");
  ASSERT_TRUE(rec_.wait_for(3));
  status_.loop_hint("DOWNLOAD FINISH!");
  const std::size_t old_sends = rec_.sent().size();  // the old thread has ended: no more of its text
  ASSERT_TRUE(rec_.wait_for(old_sends + 2));
  status_.exit_show_process();

  const auto sent = rec_.sent();
  EXPECT_EQ(texts(sent, 3),
            (std::vector<std::string>{"write storage 0", "write storage 0.", "write storage 0.."}));
  std::size_t first_new = 0;
  while (first_new < sent.size() && sent[first_new].text.rfind("DOWNLOAD FINISH!", 0) != 0) ++first_new;
  ASSERT_LE(first_new, old_sends);
  ASSERT_GE(sent.size(), first_new + 2);
  EXPECT_EQ(sent[first_new].text, "DOWNLOAD FINISH!");
  EXPECT_EQ(sent[first_new + 1].text, "DOWNLOAD FINISH!.");
  for (std::size_t i = first_new; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].text.rfind("DOWNLOAD FINISH!", 0), 0u)
        << "old text after the restart: " << sent[i].text;
}

// A failing run hands the line its failure's text and stops it right away,
// often before the new thread has got going: the text must still reach the
// operator, once, and in its turn.
TEST_F(StatusRepeaterTest, ATextStoppedAtOnceIsStillSentOnce) {
  std::vector<std::string> handed;
  for (int i = 0; i < 50; ++i) {
    handed.push_back("FW CHECK FAIL " + std::to_string(i));
    status_.loop_hint(handed.back());
    if (i % 2 == 1) status_.exit_show_process();  // else the next text ends it
  }
  status_.exit_show_process();
  // The texts sent, in order, each once however often it was repeated
  // (a thread that got to run long enough starts its dots again).
  std::vector<std::string> shown;
  for (const Sent& s : rec_.sent()) {
    std::string text = s.text;
    while (text.back() == '.') text.pop_back();
    if (shown.empty() || shown.back() != text) shown.push_back(text);
  }
  EXPECT_EQ(shown, handed);
}

TEST_F(StatusRepeaterTest, EmptyTextIsSentAsDotsOnly) {
  status_.loop_hint("");
  ASSERT_TRUE(rec_.wait_for(3));
  status_.exit_show_process();
  EXPECT_EQ(texts(rec_.sent(), 3), (std::vector<std::string>{"", ".", ".."}));
}

TEST_F(StatusRepeaterTest, StopWithoutAThreadReturnsAtOnceEveryTime) {
  const auto start = fake_.now();
  EXPECT_TRUE(status_.exit_show_process());
  EXPECT_TRUE(status_.exit_show_process());
  EXPECT_EQ(fake_.now(), start) << "no pause was taken";
  EXPECT_TRUE(rec_.sent().empty());
  EXPECT_FALSE(status_.show_process_running);
}

TEST_F(StatusRepeaterTest, AFailingSendIsLoggedOnceAndEndsTheThread) {
  int calls = 0;
  StatusRepeater failing(log_, [&](const std::string&) {
    ++calls;
    throw std::runtime_error("message call refused");
  });
  failing.loop_hint("PLEASE REBOOT DEVICE");
  // The thread ends by itself; the stop then has nothing to wait for.
  EXPECT_TRUE(failing.exit_show_process());
  EXPECT_FALSE(failing.show_process_running);
  EXPECT_LE(calls, 1);
  EXPECT_TRUE(failing.exit_show_process());

  const std::string log = testkit::read_text(dir_ / "status.log");
  if (calls == 1) {
    EXPECT_NE(log.find("message call refused"), std::string::npos);
    EXPECT_EQ(log.find("message call refused"), log.rfind("message call refused"));
  }
  // The next text gets a thread of its own, which fails the same way.
  failing.loop_hint("again");
  failing.exit_show_process();
  EXPECT_FALSE(failing.show_process_running);
}

TEST_F(StatusRepeaterTest, BodyRunDirectlyRecoversTheFlagWhenTheSendFails) {
  StatusRepeater failing(log_, [](const std::string&) { throw std::runtime_error("gone"); });
  failing.terminate_show_process = false;
  EXPECT_FALSE(failing.show_status_progress("x"));
  EXPECT_FALSE(failing.show_process_running);
  EXPECT_NE(testkit::read_text(dir_ / "status.log").find("gone"), std::string::npos);
}

// On the real clock the pause is an event wait that the stop ends.
TEST(StatusRepeaterRealClock, StopEndsTheThreadFromItsPause) {
  Logger log;
  Recorder rec;
  StatusRepeater status(log, [&](const std::string& t) { rec.send(t); });
  status.loop_hint("TRY TO CONNECT DEVICE");
  ASSERT_TRUE(rec.wait_for(1));
  status.exit_show_process();
  EXPECT_EQ(texts(rec.sent(), 1), (std::vector<std::string>{"TRY TO CONNECT DEVICE"}));
  EXPECT_FALSE(status.show_process_running);
  // Destroying a repeater with a running thread stops and joins it.
  {
    StatusRepeater other(log, [&](const std::string& t) { rec.send(t); });
    other.loop_hint("x");
  }
}

}  // namespace
}  // namespace vrdl

// Production's status line through the firmware-script library, on the fake
// clock: the texts reach the host at MSG_STATUS with the device index, the
// log gets them without the library, and close ends a running thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "production_fixture.h"

namespace vrdl::upgradetest {
namespace {

// Messages that reach the library's sink, safe to read while the status
// thread sends.
class MessageSink {
 public:
  struct Message {
    int level;
    int device_index;
    std::string text;
  };
  MessageSink() { packkit::tomewell().set_sink(&MessageSink::on_message, nullptr, this); }
  ~MessageSink() { packkit::tomewell().set_sink(nullptr, nullptr, nullptr); }
  bool wait_for(std::size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
  }
  std::vector<Message> seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  static void on_message(void* user, int level, int device_index, const char* text, int length) {
    auto* self = static_cast<MessageSink*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    self->seen_.push_back({level, device_index, std::string(text, length)});
    self->cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Message> seen_;
};

class StatusTest : public ProductionTest {
 protected:
  FakeClock fake_;
  ScopedClock scoped_{fake_};
};

TEST_F(StatusTest, StatusTextsReachTheHostAtStatusLevel) {
  MessageSink sink;
  Production p((dir_ / "none.pkg").string(), 5, *log_);
  p.InitMaker(packkit::tomewell_path());
  p.loop_hint("DOWNLOAD START!");
  ASSERT_TRUE(sink.wait_for(3));
  p.exit_show_process();
  const auto seen = sink.seen();
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].level, MSG_STATUS);
    EXPECT_EQ(seen[i].device_index, 5);
  }
  EXPECT_EQ(seen[0].text, "DOWNLOAD START!");
  EXPECT_EQ(seen[2].text, "DOWNLOAD START!..");
}

TEST_F(StatusTest, WithoutTheLibraryTheStatusGoesToTheLogOnly) {
  Production p((dir_ / "none.pkg").string(), 0, *log_);
  p.loop_hint("PLEASE REBOOT DEVICE");
  // Each send is a debug line; wait for the second one on the fake clock.
  for (int i = 0; i < 2000 && count_if_lines(log_text(), "PLEASE REBOOT DEVICE.") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  p.exit_show_process();
  const std::string log = log_text();
  // Once at info when the thread starts, once more with each send.
  EXPECT_GE(count_if_lines(log, "PLEASE REBOOT DEVICE"), 3);
  EXPECT_GE(count_if_lines(log, "PLEASE REBOOT DEVICE."), 1);
}

TEST_F(StatusTest, CloseEndsTheStatusThread) {
  MessageSink sink;
  auto p = std::make_unique<Production>((dir_ / "none.pkg").string(), 1, *log_);
  p->InitMaker(packkit::tomewell_path());
  p->loop_hint("write storage 1000");
  ASSERT_TRUE(sink.wait_for(1));
  p->close();
  EXPECT_FALSE(p->show_process_running);
  EXPECT_TRUE(p->terminate_show_process);
  const std::size_t after_close = sink.seen().size();
  p->close();
  p.reset();
  EXPECT_EQ(sink.seen().size(), after_close) << "nothing is sent once the object is closed";
}

}  // namespace
}  // namespace vrdl::upgradetest

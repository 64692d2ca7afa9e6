// The sink of libTomewell.so under two sending threads, as the upgrade flow's
// status thread and the caller's thread use it: every delivery whole, one at
// a time, and none to a sink after it was replaced.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "packkit/packkit.h"

namespace vrdl {
namespace {

using packkit::tomewell;

struct Recorder {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> delivered{0};
  std::vector<std::string> texts;  // touched only inside the sink
  int progress_calls = 0;
  long long progress_sum = 0;

  void enter() {
    if (inside.fetch_add(1) != 0) overlapped = true;
  }
  void leave() { inside.fetch_sub(1); }

  static void on_message(void* user, int, int, const char* text, int length) {
    auto* r = static_cast<Recorder*>(user);
    r->enter();
    r->texts.emplace_back(text, static_cast<std::size_t>(length));
    ++r->delivered;
    r->leave();
  }
  static void on_progress(void* user, int, int percent) {
    auto* r = static_cast<Recorder*>(user);
    r->enter();
    ++r->progress_calls;
    r->progress_sum += percent;
    r->leave();
  }
};

TEST(TomewellSinkConcurrency, TwoSendersDeliverWholeMessagesOneAtATime) {
  Recorder rec;
  tomewell().set_sink(&Recorder::on_message, &Recorder::on_progress, &rec);
  constexpr int kCount = 2000;
  std::thread status([] {
    for (int i = 0; i < kCount; ++i) {
      std::string t = "status " + std::to_string(i);
      tomewell().show(2, 0, t.c_str(), static_cast<int>(t.size()));
    }
  });
  std::thread caller([] {
    for (int i = 0; i < kCount; ++i) {
      tomewell().progress(0, i % 101);
      std::string t = "error " + std::to_string(i);
      tomewell().show(3, 0, t.c_str(), static_cast<int>(t.size()));
    }
  });
  status.join();
  caller.join();
  tomewell().set_sink(nullptr, nullptr, nullptr);

  EXPECT_FALSE(rec.overlapped);
  ASSERT_EQ(rec.texts.size(), 2u * kCount);
  int next_status = 0, next_error = 0;
  for (const auto& t : rec.texts) {
    // Each sender's messages arrive whole and in its own order.
    if (t.rfind("status ", 0) == 0) EXPECT_EQ(t, "status " + std::to_string(next_status++));
    else EXPECT_EQ(t, "error " + std::to_string(next_error++));
  }
  EXPECT_EQ(next_status, kCount);
  EXPECT_EQ(rec.progress_calls, kCount);
  long long expect_sum = 0;
  for (int i = 0; i < kCount; ++i) expect_sum += i % 101;
  EXPECT_EQ(rec.progress_sum, expect_sum);
}

TEST(TomewellSinkConcurrency, ReplacedSinkIsNotCalledAgain) {
  Recorder first, second;
  tomewell().set_sink(&Recorder::on_message, nullptr, &first);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) tomewell().show(2, 0, "x", 1);
  });
  while (first.delivered == 0) std::this_thread::yield();
  tomewell().set_sink(&Recorder::on_message, nullptr, &second);
  // From here on `first` may be read without the sink's lock: nothing calls it.
  std::size_t seen = first.texts.size();
  while (second.delivered == 0) std::this_thread::yield();
  stop = true;
  sender.join();
  tomewell().set_sink(nullptr, nullptr, nullptr);
  EXPECT_EQ(first.texts.size(), seen);
  EXPECT_EQ(first.delivered, static_cast<int>(seen));
  EXPECT_GT(seen, 0u);
  EXPECT_GT(second.delivered, 0);
}

}  // namespace
}  // namespace vrdl

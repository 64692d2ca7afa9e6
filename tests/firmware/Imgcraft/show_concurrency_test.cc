// SHOW from two threads at once, as the upgrade's status thread and the
// caller's thread do: every message reaches the host and the log whole.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "imgcraft_fixture.h"

namespace vrdl::imgtest {
namespace {

TEST_F(ImgcraftTest, ShowFromTwoThreadsDeliversEveryMessageWhole) {
  auto o = object(dir_ / "fw.pkg", 2);
  o->InitMaker(packkit::tomewell_path());
  packkit::SinkCapture sink;
  constexpr int kEach = 200;
  auto run = [&](const char* who) {
    for (int i = 0; i < kEach; ++i) o->SHOW(MSG_STATUS, fmt::format("{} message {:03}", who, i));
  };
  std::thread status(run, "status");
  run("caller");
  status.join();

  auto msgs = sink.messages();
  ASSERT_EQ(msgs.size(), 2u * kEach);
  int status_n = 0, caller_n = 0;
  for (const auto& m : msgs) {
    EXPECT_EQ(m.device_index, 2);
    EXPECT_EQ(m.text.size(), 18u);  // "status message 007" and "caller message 007" alike
    if (m.text.rfind("status message ", 0) == 0) ++status_n;
    if (m.text.rfind("caller message ", 0) == 0) ++caller_n;
  }
  EXPECT_EQ(status_n, kEach);
  EXPECT_EQ(caller_n, kEach);
  std::string log = log_text();
  EXPECT_EQ(count_lines(log, "status message "), kEach);
  EXPECT_EQ(count_lines(log, "caller message "), kEach);
}

}  // namespace
}  // namespace vrdl::imgtest

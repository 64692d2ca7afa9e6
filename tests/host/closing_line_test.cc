// The closing line of a file writer's run (ota, card, recover) that a signal
// met: the signal is held until the run ended, and then one line says which
// way it went. The signal goes to the process from inside the run, which
// waits until the watch has taken it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/stop_request.h"
#include "host/closing.h"
#include "host/interrupt.h"

namespace vrdl {
namespace {

// Interrupts the process and waits (at most 10 s) until the watch saw it.
bool interrupt_and_wait() {
  ::kill(::getpid(), SIGINT);
  for (int i = 0; i < 1000 && !stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return stop_requested();
}

TEST(ClosingLine, AnInterruptedWriterSaysWhetherItsOutputIsWholeOrItFailed) {
  struct Case {
    const char* what;
    int code;  // the run's code; a failed run tells its reason
    int status;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"written whole", 0, 130, "ota INTERRUPTED: /tmp/out\\x1b.ota was written whole (code 130)"},
      {"failed", 1, 1, "ota FAILED: no room (code 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedConsoleCapture console;
    const int status = RunClosing("ota").close(run_to_completion([&] {
      EXPECT_TRUE(interrupt_and_wait());
      return c.code != 0 ? RunOutcome::failure_told(c.code, "no room")
                         : RunOutcome::success("/tmp/out\x1b.ota");
    }));
    EXPECT_EQ(status, c.status);
    std::string text = console.text();
    EXPECT_EQ(text, c.last + "\n");
  }
}

}  // namespace
}  // namespace vrdl

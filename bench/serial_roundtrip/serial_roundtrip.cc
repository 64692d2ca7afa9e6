// Round trip of a small write and its echoed reply through SerialCom over a
// pseudo-terminal pair: the caller's write, the echo on the far side, the
// receive thread's wake-up in poll(), the ring, and read's wake-up. This
// turnaround bounds the packet rate of a download. Goal: median < 100 us
// (five repetitions; the median is among the reported aggregates).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "logger/logger.h"
#include "portdeck/serial_com.h"

namespace vrdl {
namespace {

// The far side: echoes whatever the master side of the pair receives.
class EchoDevice {
 public:
  EchoDevice() {
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
    path_ = name;
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    if (pipe(stop_) != 0) std::abort();
    thread_ = std::thread([this] { run(); });
  }
  ~EchoDevice() {
    char b = 1;
    [[maybe_unused]] ssize_t r = write(stop_[1], &b, 1);
    thread_.join();
    for (int fd : {master_, slave_, stop_[0], stop_[1]}) close(fd);
  }
  const std::string& path() const { return path_; }

 private:
  void run() {
    std::uint8_t buf[4096];
    for (;;) {
      pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(master_, buf + done, static_cast<std::size_t>(n - done));
        if (w <= 0) return;
        done += w;
      }
    }
  }

  int master_ = -1, slave_ = -1, stop_[2] = {-1, -1};
  std::string path_;
  std::thread thread_;
};

void BM_SerialRoundTrip(benchmark::State& state) {
  EchoDevice device;
  Logger log("", CRITICAL, CRITICAL);
  SerialCom com(device.path(), log);
  if (!com.open_port().ok) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  com.start();
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  Bytes message(size, 0x5a);
  for (auto _ : state) {
    com.write(message);
    Bytes reply = com.read(size, 1.0);
    if (reply.size() != size) {
      state.SkipWithError("short reply");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  com.exit();
}

BENCHMARK(BM_SerialRoundTrip)->Arg(6)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace vrdl

BENCHMARK_MAIN();

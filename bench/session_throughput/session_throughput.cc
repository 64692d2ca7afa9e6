// Session throughput: one 1 MiB storage write (swrite) from a download
// session over a pseudo-terminal to vrdl-devsim, which paces the line both
// ways at the set baud rate as a UART would. Reported as effective payload
// bytes per second and as the share of the line rate (baud / 10 bytes per
// second, 8N1) they reach; the goal is at least 90% at 921600 baud.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>

#include "core/console.h"
#include "core/error.h"
#include "devsim/process.h"
#include "flashtalk/flashtalk.h"
#include "logger/logger.h"
#include "portdeck/serial_com.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

constexpr std::size_t kImageSize = 1 << 20;
constexpr long long kPayloadSize = 4096;

Bytes random_image() {
  std::mt19937 random(12345);
  Bytes b(kImageSize);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

void BM_SwriteOverPacedPty(benchmark::State& state) {
  const long long baud = state.range(0);
  devsim::DevsimProcess device({"--pace"});
  testkit::TempDir dir;
  Logger log((dir / "bench.log").string(), CRITICAL + 10, CRITICAL + 10);
  SerialCom com(ComPort(device.path()), log);
  if (!com.open_port().ok) {
    state.SkipWithError("cannot open the device's terminal");
    return;
  }
  com.start();
  {
    Flashtalk vrdl(log);
    vrdl.interface_register(com);
    vrdl.load_math_lib(VRDL_BIN_DIR);
    vrdl.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;
    ScopedConsoleCapture quiet;  // the handlers' report lines
    if (!vrdl.connect(LINKWIRE_TYPE_VRDL) || !vrdl.set_payload_size(kPayloadSize) || !vrdl.change_baudrate(baud)) {
      state.SkipWithError("cannot set up the link");
    } else {
      const CmdLine line{std::string("swrite"), std::string("0"), std::string("0"), random_image()};
      // Download mode opens on the first command; not part of the write.
      vrdl.CMD_Parse({std::string("sinit")});
      double elapsed = 0;
      for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!vrdl.CMD_Parse(line)) {
          state.SkipWithError("swrite failed");
          break;
        }
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        vrdl.writed_data_list.clear();
      }
      const double bytes = static_cast<double>(state.iterations()) * kImageSize;
      const double payload_rate = elapsed > 0 ? bytes / elapsed : 0;
      state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
      state.counters["payload_Bps"] = payload_rate;
      state.counters["line_rate_Bps"] = static_cast<double>(baud) / 10.0;
      state.counters["line_share"] = payload_rate / (static_cast<double>(baud) / 10.0);
    }
    vrdl.release();
  }
  com.exit();
}

// One write per run: a mebibyte takes 11 s of line time at 921600 baud.
BENCHMARK(BM_SwriteOverPacedPty)->Arg(921600)->Arg(3000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vrdl

BENCHMARK_MAIN();

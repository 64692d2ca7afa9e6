// A full upgrade at 921600 baud against a paced vrdl-devsim on a
// pseudo-terminal, side by side with the same package's upgrade by a script
// without data writes (connects, stub switch, erases, verify): T. The goal
// is wall <= 1.15 x (data bytes / (baud / 10) + T), the data bytes being
// those of the mwrite and swrite lines the full script adds. Printed:
// both times, the line time of the data, and the ratio to the goal's base.
//
// Then a status change's cost on the host's display: one status text and
// progress report, on a pseudo-terminal (the bar redrawn) and on a file
// (one line each), with its 99th percentile (goal: under 10 ms).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "Upgrade/production.h"
#include "devsim/process.h"
#include "host/default_errors.h"
#include "host/progress.h"
#include "logger/logger.h"
#include "packkit/packkit.h"
#include "portdeck/serial_com.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

constexpr long long kBaud = 921600;
constexpr std::size_t kBigSize = 384 * 1024;  // a plain file of the package's folder

const char* kFullScript =
    "baudrate=921600\nvrdl_switch\nrenew_flash_id 0\nsinit\nswrite 0x4000 0 param.bin\nswrite 0x5000 0 app.bin\n"
    "swrite 0x25000 0 sdfs.bin\nswrite 0x100000 0 big.bin\nclear_history\nverify_fw\ndisconnect\n";

struct Run {
  double seconds = 0;
  std::size_t data_bytes = 0;  // of the mwrite and swrite lines, the stub's excepted
  int code = -1;
};

// The run after preparation (Upgrade_Firmware), timed; the list's data
// lines counted.
Run upgrade_once(const std::string& script, bool drop_data_writes) {
  testkit::TempDir dir;
  testpkg::PackageParts parts = testpkg::full_package();
  parts.inner_file(testpkg::kProductScriptName, Bytes(script.begin(), script.end()));
  const fs::path pkg = testpkg::build_package(dir.path(), parts);
  testpkg::write_override(dir.path(), "big.bin", testpkg::pattern(kBigSize, 5));
  devsim::DevsimProcess device({"--pace", "--chip-type", std::to_string(testpkg::kRomChipType), "--rom-version", "B",
                                "--exit-after-disconnect"});
  Logger log((dir / "bench.log").string(), CRITICAL + 10, CRITICAL + 10);
  SerialCom com(ComPort(device.path()), log);
  Run run;
  if (!com.open_port().ok) return run;
  com.start();
  {
    Production p(pkg.string(), 0, log);
    p.error_info = default_error_table();
    p.InitMaker(packkit::tomewell_path());
    p.Preprocess(com);
    // T: the same list without its data writes; their erases stay.
    VrdlCmdList kept;
    for (CmdLine& line : p.vrdl_cmd_list) {
      const std::string& name = std::get<std::string>(line[0]);
      const bool data = name == "swrite" || name == "mwrite";
      if (data) run.data_bytes += std::get<Bytes>(line.back()).size();
      if (!(data && drop_data_writes)) kept.push_back(std::move(line));
    }
    p.vrdl_cmd_list = std::move(kept);
    const auto t0 = std::chrono::steady_clock::now();
    run.code = p.Upgrade_Firmware();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  com.exit();
  return run;
}

void BM_FullUpgradeBesideNoDataWrites(benchmark::State& state) {
  Run full, bare;
  for (auto _ : state) {
    full = upgrade_once(kFullScript, false);
    bare = upgrade_once(kFullScript, true);
  }
  if (full.code != 0 || bare.code != 0) {
    state.SkipWithError(fmt::format("an upgrade failed: codes {} and {}", full.code, bare.code).c_str());
    return;
  }
  const double line_time = static_cast<double>(full.data_bytes) / (kBaud / 10.0);
  const double base = line_time + bare.seconds;
  state.counters["full_s"] = full.seconds;
  state.counters["T_s"] = bare.seconds;
  state.counters["data_line_s"] = line_time;
  state.counters["data_bytes"] = static_cast<double>(full.data_bytes);
  state.counters["ratio"] = full.seconds / base;  // goal: <= 1.15
  std::printf("full upgrade %.3f s; T %.3f s; data %zu bytes = %.3f s of line; ratio %.3f (goal <= 1.15)\n",
              full.seconds, bare.seconds, full.data_bytes, line_time, full.seconds / base);
}
BENCHMARK(BM_FullUpgradeBesideNoDataWrites)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One status change (a new text and a progress step) per sample.
double p99_status_change(ProgressDisplay& display) {
  std::vector<double> ms;
  for (int i = 0; i < 2000; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    display.status(fmt::format("write storage {:x}", i));
    display.progress(i % 100);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() * 99 / 100];
}

void BM_StatusChangeOnAPseudoTerminal(benchmark::State& state) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {  // the terminal's reader
    char buf[4096];
    while (!done) {
      if (::read(master, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  double p99 = 0;
  for (auto _ : state) {
    ProgressDisplay display(true, slave);
    p99 = p99_status_change(display);
  }
  done = true;
  reader.join();
  ::close(slave);
  ::close(master);
  state.counters["p99_ms"] = p99;
  std::printf("status change on a terminal: p99 %.4f ms (goal < 10 ms)\n", p99);
}
BENCHMARK(BM_StatusChangeOnAPseudoTerminal)->Iterations(1)->UseRealTime();

void BM_StatusChangeOnAFile(benchmark::State& state) {
  testkit::TempDir dir;
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open((dir / "lines.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(file, STDOUT_FILENO);
  double p99 = 0;
  for (auto _ : state) {
    ProgressDisplay display(false);
    p99 = p99_status_change(display);
  }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  state.counters["p99_ms"] = p99;
  std::printf("status change on a file: p99 %.4f ms (goal < 10 ms)\n", p99);
}
BENCHMARK(BM_StatusChangeOnAFile)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vrdl

BENCHMARK_MAIN();

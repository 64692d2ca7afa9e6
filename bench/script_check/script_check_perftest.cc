// Checking a 100,000-line download script whose reads dump into a file that
// already exists costs at most twice what the same script costs when its
// reads are shown on the console (goal): each dump's check is a lookup among
// the run's files, not a look at every file the run reads. Half the lines
// write a data file (each one an input of the run), half read into the dump
// file. Both run in one program; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "flashtalk/script_text.h"
#include "flashtalk/vrdl_update.h"
#include "testkit/bytes.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

constexpr int kLines = 100000;

struct Fixture {
  testkit::TempDir dir;
  std::vector<ScriptLine> with_dumps;
  std::vector<ScriptLine> without_dumps;

  Fixture() {
    const std::string data = (dir / "data.bin").string();
    const std::string dump = (dir / "dump.bin").string();
    testkit::write_bytes(data, Bytes(64, 0x5A));
    testkit::write_bytes(dump, Bytes(16, 0));
    std::string dumps, plain;
    for (int i = 0; i < kLines / 2; ++i) {
      dumps += "swrite 0x1000 0 " + data + "\nsread 0x1000 16 0 " + dump + "\n";
      plain += "swrite 0x1000 0 " + data + "\nsread 0x1000 16 0\n";
    }
    with_dumps = PreparseScriptTextLines(dumps);
    without_dumps = PreparseScriptTextLines(plain);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void check(benchmark::State& state, const std::vector<ScriptLine>& lines) {
  for (auto _ : state) {
    const std::vector<std::string> faults = Check_CMD_List(lines);
    if (!faults.empty()) state.SkipWithError(faults.front().c_str());
    benchmark::DoNotOptimize(faults.data());
  }
}

void BM_CheckWithDumps(benchmark::State& state) { check(state, fixture().with_dumps); }
void BM_CheckWithoutDumps(benchmark::State& state) { check(state, fixture().without_dumps); }
BENCHMARK(BM_CheckWithDumps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckWithoutDumps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, then the time with dumps over the time without.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) real_ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double with = real_ms_["BM_CheckWithDumps/real_time"];
    const double without = real_ms_["BM_CheckWithoutDumps/real_time"];
    // On a line of its own: the console report ends without a line feed
    // after its last colour code.
    std::printf("\n");
    if (with > 0 && without > 0)
      std::printf("check of %d lines: with dumps %.1f ms, without %.1f ms: ratio %.2f (goal: at most 2)\n",
                  kLines, with, without, with / without);
  }

 private:
  std::map<std::string, double> real_ms_;
};

}  // namespace
}  // namespace vrdl

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vrdl::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

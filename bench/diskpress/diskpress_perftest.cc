// Writing an upgrade card with vrdl card costs at most 1.5 times what
// copying the same bytes with cp and flushing the copy (sync) costs (goal):
// the card writer flushes the card when it closes it, so the copy it is
// measured against is flushed too. The card job: a package with a 12 MiB
// member onto a fresh sparse 256 MiB image, from starting the program to its
// exit (package preparation, OTA image, format, image write, flush on close).
// The copy: cp of a file holding exactly the bytes the job writes (OTA image,
// boot record, both FATs, root directory), then sync of the copy; a plain cp
// without the flush is shown for information. All three run in one program;
// the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ota_package.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"
#include "volkit/volkit.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kCardSectors = 256 * 2048;  // 256 MiB
constexpr std::size_t kMemberSize = 12u << 20;
constexpr std::int64_t kReserve = 61440;
const std::string kVrdl = std::string(VRDL_BIN_DIR) + "/vrdl";

// Runs `program` with `args`; whether it ended with status 0.
bool ran(const std::string& program, const std::vector<std::string>& args) {
  return testkit::run_program(program, args, {}, 300, true).status == 0;
}

struct Fixture {
  testkit::TempDir dir;
  fs::path package, card, same_bytes, copy;
  std::vector<std::string> card_args;

  Fixture() {
    testpkg::PackageParts parts = otatest::golden_parts();
    parts.inner_file(otatest::kVrdlFile, testpkg::pattern(kMemberSize, 21));
    package = testpkg::build_package(dir / "pkg", parts);
    card = dir / "card.img";
    same_bytes = dir / "same.bin";
    copy = dir / "copy.bin";
    card_args = {"card", package.string(), "--disk", card.string()};

    // One card job, then the bytes it wrote, gathered into one file.
    volkit::make_sparse_image(card, kCardSectors);
    if (!ran(kVrdl, card_args)) throw std::runtime_error("vrdl card failed");
    Bytes head = volkit::read_sectors(card, 128, 1);
    std::int64_t image_sectors = get_le32(&head[20]) / 512;
    Bytes boot = volkit::read_sectors(card, 0, 1);
    std::int64_t fat = get_le32(&boot[36]);
    Bytes all = volkit::read_sectors(card, 128, image_sectors);
    Bytes rest = volkit::read_sectors(card, kReserve, 2 * fat + 16);
    all.insert(all.end(), boot.begin(), boot.end());
    all.insert(all.end(), rest.begin(), rest.end());
    testkit::write_bytes(same_bytes, all);
    bytes = static_cast<std::int64_t>(all.size());
  }
  std::int64_t bytes = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VrdlCard(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    volkit::make_sparse_image(f.card, kCardSectors);
    state.ResumeTiming();
    if (!ran(kVrdl, f.card_args)) state.SkipWithError("vrdl card failed");
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_VrdlCard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpSameBytes(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.copy);
    state.ResumeTiming();
    if (!ran("cp", {f.same_bytes.string(), f.copy.string()})) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_CpSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpSameBytesAndFlush(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.copy);
    state.ResumeTiming();
    if (!ran("cp", {f.same_bytes.string(), f.copy.string()}) || !ran("sync", {f.copy.string()}))
      state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_CpSameBytesAndFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, then the time of the card job over each copy's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) real_ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto get = [this](const std::string& prefix) {
      for (const auto& [name, t] : real_ms_)
        if (name.rfind(prefix, 0) == 0) return t;
      return 0.0;
    };
    double card = get("BM_VrdlCard"), cp = get("BM_CpSameBytes/"), cp_flush = get("BM_CpSameBytesAndFlush");
    // On lines of their own: the console report ends without a line feed
    // after its last colour code.
    std::printf("\n");
    if (card > 0 && cp_flush > 0)
      std::printf("vrdl card %.1f ms, cp + sync %.1f ms: ratio %.2f (goal: at most 1.5)\n", card, cp_flush,
                  card / cp_flush);
    if (card > 0 && cp > 0)
      std::printf("vrdl card %.1f ms, cp %.1f ms: ratio %.2f (for information: cp does not flush)\n", card,
                  cp, card / cp);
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

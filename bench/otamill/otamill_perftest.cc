// Writing the OTA file of a package with one 12 MiB member costs at most
// 1.5 times what copying a 12 MiB file with dd conv=fsync costs (goal): the
// OTA file is flushed to disk before it takes its name, so the copy it is
// measured against is flushed too. A plain cp, which does not wait for the
// disk, is shown for information. All run as processes on files in the same
// folder; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Otamill/ota_image.h"
#include "ota_package.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t kSize = 12 * 1024 * 1024;

struct Fixture {
  testkit::TempDir dir;
  fs::path package;
  fs::path plain;

  Fixture() {
    Bytes big(kSize);
    for (std::size_t i = 0; i < kSize; ++i) big[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    // No firmware description: preparing the package rebuilds nothing, so
    // the run is the OTA file's own work.
    testpkg::PackageParts p = otatest::golden_parts();
    p.empty_table("FIRMWARE_XML");
    for (const char* kw : {"VRDL", "BOOT_PATCH", "NAND_ID"}) p.empty_table(kw);
    p.inner_file("big_upgrade.bin", big);
    p.table("UPG_FILE", json::array({json::array({"big_upgrade.bin", 0})}));
    package = testpkg::build_package(dir / "pkg", p);
    plain = dir / "plain.bin";
    testkit::write_bytes(plain, big);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs `args` (a program and its arguments) to its end; its exit status.
int run(const std::vector<std::string>& args) {
  return testkit::run_program(args[0], {args.begin() + 1, args.end()}, {}, 300, true).status;
}

void BM_VrdlOta(benchmark::State& state) {
  auto& f = fixture();
  const std::string out = (f.dir / "fw.ota").string();
  for (auto _ : state) {
    if (run({VRDL_BIN_DIR "/vrdl", "ota", f.package.string(), out}) != 0)
      state.SkipWithError("vrdl ota failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_VrdlOta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_Cp(benchmark::State& state) {
  auto& f = fixture();
  const std::string out = (f.dir / "copy.bin").string();
  for (auto _ : state) {
    if (run({"cp", f.plain.string(), out}) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_DdFsync(benchmark::State& state) {
  auto& f = fixture();
  const std::string in = "if=" + f.plain.string();
  const std::string out = "of=" + (f.dir / "synced.bin").string();
  for (auto _ : state) {
    if (run({"dd", in, out, "bs=1M", "conv=fsync"}) != 0) state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DdFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// In the process: laying out the image of one 12 MiB member against what
// it cannot do without, a copy into fresh memory and the member's CRC-32.
void BM_BuildOtaImage(benchmark::State& state) {
  std::vector<OtaMember> members(1);
  members[0].name = "big.bin";
  members[0].data.assign(kSize, 0x5A);
  for (auto _ : state) {
    Bytes image = build_ota_image(members, 0);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_BuildOtaImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_MemcpyCrc32(benchmark::State& state) {
  Bytes data(kSize, 0x5A);
  for (auto _ : state) {
    Bytes copy(kSize);
    std::memcpy(copy.data(), data.data(), kSize);
    benchmark::DoNotOptimize(crc32(0L, copy.data(), static_cast<uInt>(kSize)));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_MemcpyCrc32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The console report, and the mean real time of each benchmark for the
// ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0 && !r.error_occurred)
        seconds[r.benchmark_name()] = r.real_accumulated_time / r.iterations;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace
}  // namespace vrdl

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vrdl::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ota = reporter.seconds.find("BM_VrdlOta/iterations:20/real_time");
  auto cp = reporter.seconds.find("BM_Cp/iterations:20/real_time");
  auto dd = reporter.seconds.find("BM_DdFsync/iterations:20/real_time");
  const auto end = reporter.seconds.end();
  // On lines of their own: the console report ends without a line feed
  // after its last colour code.
  std::printf("\n");
  // The goal compares with the copy that is on disk when it ends, as the
  // OTA file is when vrdl says it is done; cp does not wait for the disk.
  if (ota != end && dd != end && dd->second > 0)
    std::printf("vrdl ota %.1f ms, dd conv=fsync %.1f ms: ratio %.2f (goal: at most 1.5)\n",
                ota->second * 1e3, dd->second * 1e3, ota->second / dd->second);
  if (ota != end && cp != end && cp->second > 0)
    std::printf("vrdl ota %.1f ms, cp %.1f ms: ratio %.2f (for information: cp does not flush)\n",
                ota->second * 1e3, cp->second * 1e3, ota->second / cp->second);
  auto image = reporter.seconds.find("BM_BuildOtaImage/iterations:20/real_time");
  auto copy = reporter.seconds.find("BM_MemcpyCrc32/iterations:20/real_time");
  if (image != end && copy != end && copy->second > 0)
    std::printf("image layout %.1f ms, memcpy + crc32 %.1f ms: ratio %.2f\n", image->second * 1e3,
                copy->second * 1e3, image->second / copy->second);
  benchmark::Shutdown();
  return 0;
}

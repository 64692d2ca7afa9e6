// Preparing a package for the device: ParseFW, Prepare_FW_Build and the
// data sent for the rebuilt 12 MiB system image (CRC insertion and
// scrambling), measured beside memcpy + zlib crc32 of the same bytes and
// beside the math object's CRC insertion and scrambling alone. Goal: the
// preparation without its CRC insertion and scrambling within 3 times
// memcpy + crc32. A new object makes its buffers anew (the 16 MiB file
// buffer, the embedded firmware's buffer, the copies of the image), so the
// first touch of fresh memory is part of its cost; the same preparation
// repeated on one object is printed beside it, and ParseFW +
// Prepare_FW_Build alone, a direct measure of what the ratio takes as a
// difference. The ratios use medians of kRepetitions runs.
//
// Six runs on a shared machine (load average 5-9), medians of 5, memcpy +
// crc32 5.7-7.4 ms: the rest (preparation - CRC insertion - scrambling)
// 3.9-18.1 ms, ratio 0.60-2.63 (before the inner file was read straight into
// its bytes, the file buffer mapped and the large buffers asked for huge
// pages: 35-72 ms, ratio 4.9-11.2); ParseFW + Prepare_FW_Build alone
// 8.8-10.2 ms, ratio 1.18-1.55 (before: 34-48 ms, ratio 4.8-7.5), and
// 10.5-11.6 ms, ratio 1.45-1.67, with huge pages turned off for the process.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Imgcraft/base_imgcraft.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/config_items.h"
#include "testpkg/sdfs_parts.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

constexpr std::size_t kAppSize = 12 * 1024 * 1024;
// The times that the ratios take are medians of this many runs.
constexpr int kRepetitions = 5;

const char* kDescription = R"(<firmware><partitions>
  <partition><name>fw0_param</name><file_name>param.bin</file_name><size>0x1000</size></partition>
  <partition><name>fw0_app</name><file_name>app.bin</file_name><size>0xF00000</size>
    <enable_crc>true</enable_crc><enable_encryption>true</enable_encryption></partition>
  <partition><name>fw0_tone</name><file_name>sdfs.bin</file_name><size>0x10000</size></partition>
</partitions></firmware>)";

struct Fixture {
  testkit::TempDir dir;
  std::filesystem::path package;
  std::string log_path = (dir / "bench.log").string();
  Logger log{log_path, CRITICAL + 10, WARNING};
  Bytes rebuilt;  // the rebuilt system image, for the side-by-side runs

  Fixture() {
    testpkg::PackageParts p = testpkg::full_package();
    testpkg::add_version_record(p);
    p.inner_file(testpkg::kAppName, testpkg::pattern(kAppSize, 1));
    p.table("FIRMWARE_XML", testpkg::json::array({testpkg::json::array({"bench.xml"})}));
    p.inner_file("bench.xml", to_bytes(kDescription));
    package = testpkg::build_package(dir.path(), p);
    testpkg::write_sdfs_folder_files(dir.path());
    auto o = prepare();
    rebuilt = o->prebuild_filedata_dict.at(testpkg::kAppName).data;
  }

  std::unique_ptr<BaseImgcraft> prepare() {
    auto o = std::make_unique<BaseImgcraft>(package.string(), 0, log);
    o->InitMaker(packkit::tomewell_path());
    o->ParseFW();
    o->Prepare_FW_Build();
    return o;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The steps on their own, to see where the time goes.
void BM_ParseOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    BaseImgcraft o(f.package.string(), 0, f.log);
    o.InitMaker(packkit::tomewell_path());
    o.ParseFW();
    benchmark::DoNotOptimize(o.buffer->data());
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareAndAmend(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto o = f.prepare();
    const PrebuildFile& app = o->prebuild_filedata_dict.at(testpkg::kAppName);
    Bytes sent = o->Amend_FW_Data(testpkg::kAppName, app.data);
    benchmark::DoNotOptimize(sent.data());
    state.PauseTiming();  // the close is not part of the preparation
    o.reset();
    sent = Bytes();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.rebuilt.size()));
}
BENCHMARK(BM_PrepareAndAmend)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// ParseFW and Prepare_FW_Build on a new object without the data sent: what
// the preparation costs besides CRC insertion and scrambling, measured on
// its own rather than as the difference of two larger times.
void BM_PrepareOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto o = f.prepare();
    benchmark::DoNotOptimize(o->prebuild_filedata_dict.at(testpkg::kAppName).data.data());
    state.PauseTiming();  // the close is not part of the preparation
    o.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.rebuilt.size()));
}
BENCHMARK(BM_PrepareOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// Prepare_FW_Build and the data sent again on one parsed object: the same
// work with its memory already touched (the chip identity is read once per
// object, so its step drops out here).
void BM_PrepareAgainAndAmend(benchmark::State& state) {
  auto& f = fixture();
  auto o = f.prepare();
  for (auto _ : state) {
    o->Prepare_FW_Build();
    Bytes sent = o->Amend_FW_Data(testpkg::kAppName, o->prebuild_filedata_dict.at(testpkg::kAppName).data);
    benchmark::DoNotOptimize(sent.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.rebuilt.size()));
}
BENCHMARK(BM_PrepareAgainAndAmend)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

void BM_CrcAndScramble(benchmark::State& state) {
  auto& f = fixture();
  Numassist math(f.log);
  math.Load_C_Lib(VRDL_BIN_DIR);
  for (auto _ : state) {
    Bytes crc = math.Insert_ITU_CRC16(f.rebuilt, 32);
    EncryptResult r = math.Encrypt(crc, testpkg::kEncryptionKey, 34);
    benchmark::DoNotOptimize(r.data(crc).data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.rebuilt.size()));
}
BENCHMARK(BM_CrcAndScramble)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

void BM_MemcpyCrc32(benchmark::State& state) {
  auto& f = fixture();
  Bytes out(f.rebuilt.size());
  for (auto _ : state) {
    std::memcpy(out.data(), f.rebuilt.data(), f.rebuilt.size());
    benchmark::DoNotOptimize(out.data());
    uLong crc = crc32(0, out.data(), static_cast<uInt>(out.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.rebuilt.size()));
}
BENCHMARK(BM_MemcpyCrc32)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// Zeroing 16 MiB of memory fresh from the system (mapped anew each time):
// what each of the preparation's new large buffers costs on first touch.
void BM_TouchFreshBuffer(benchmark::State& state) {
  constexpr std::size_t kBuffer = 16 * 1024 * 1024;
  for (auto _ : state) {
    void* p = mmap(nullptr, kBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    std::memset(p, 0, kBuffer);
    benchmark::DoNotOptimize(p);
    munmap(p, kBuffer);
  }
}
BENCHMARK(BM_TouchFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of the repetitions where there are several, else the run:
    // the ratio subtracts two times of some 100 ms each, and on a shared
    // machine one run of either may be off by more than the difference.
    for (const auto& r : runs) {
      const std::string& key = r.run_name.function_name;
      if (r.run_type == Run::RT_Iteration && !ms_.count(key)) ms_[key] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") ms_[key] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double ms(const std::string& prefix) const {
    for (const auto& [name, t] : ms_)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0;
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace
}  // namespace vrdl

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vrdl::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double prepare = reporter.ms("BM_PrepareAndAmend");
  const double crc_scramble = reporter.ms("BM_CrcAndScramble");
  const double baseline = reporter.ms("BM_MemcpyCrc32");
  const double again = reporter.ms("BM_PrepareAgainAndAmend");
  const double parse = reporter.ms("BM_ParseOnly");
  if (prepare > 0 && crc_scramble > 0 && baseline > 0) {
    const double rest = prepare - crc_scramble;
    std::printf("preparation %.2f ms, of it CRC insertion + scrambling %.2f ms, the rest %.2f ms\n", prepare,
                crc_scramble, rest);
    std::printf("rebuilt system image %zu bytes: app.bin %zu, its SDFS image %zu\n", vrdl::fixture().rebuilt.size(),
                vrdl::kAppSize, vrdl::fixture().rebuilt.size() - vrdl::kAppSize);
    std::printf("memcpy + crc32 of the same %.1f MiB: %.2f ms\n",
                static_cast<double>(vrdl::fixture().rebuilt.size()) / (1 << 20), baseline);
    std::printf(
        "ratio (preparation - CRC insertion - scrambling) / (memcpy + crc32): %.2f (goal: at most 3)\n",
        rest / baseline);
    std::printf("ratio preparation / (memcpy + crc32): %.2f\n", prepare / baseline);
    const double prepare_only = reporter.ms("BM_PrepareOnly");
    std::printf("ParseFW + Prepare_FW_Build alone on a new object: %.2f ms, ratio %.2f\n", prepare_only,
                prepare_only / baseline);
    std::printf("ParseFW alone on a new object: %.2f ms; zeroing a fresh 16 MiB buffer: %.2f ms\n", parse,
                reporter.ms("BM_TouchFreshBuffer"));
    std::printf("again on one object (memory touched before): %.2f ms, the rest %.2f ms, ratio %.2f\n", again,
                again - crc_scramble, (again - crc_scramble) / baseline);
  }
  benchmark::Shutdown();
  return 0;
}

// Segment compression of a 12 MiB firmware-like image (unit 16384) by the
// firmware object (compress, decompress, build_recover_disk on parsed
// packages of the types LZ4 and ZLIB) against the raw codecs over the same
// segments, in one run; the ratios are printed at the end.
//
// Goals: compress and decompress within 1.2x of raw LZ4_compress_default /
// LZ4_decompress_safe and zlib compress2 / uncompress (default level)
// without verification; verified compress within 1.2x of raw compress +
// decompress; the recovery image within 1.2x of compress. Every raw run,
// like the operations, allocates its output once per run as a byte buffer
// (Bytes), and the raw compressor gets the capacity U that the operation
// gives every segment. Two further raw runs show what those cost (not
// goals): LZ4 with the capacity LZ4_COMPRESSBOUND(U), and decoding into an
// uninitialised buffer.
//
// One run (medians of 3, a shared machine under load), time ratios ours/raw:
//   compress LZ4 1.16 (662 MB/s), ZLIB 1.01 (66 MB/s); decompress LZ4 1.06
//   (2.9 GB/s), ZLIB 1.01 (299 MB/s); verified compress LZ4 1.07, ZLIB 1.03;
//   build_recover_disk / verified compress LZ4 1.15, ZLIB 0.97.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Imgcraft/base_imgcraft.h"
#include "logger/logger.h"
#include "packkit/packkit.h"
#include "testkit/tempdir.h"
#include "testpkg/testpkg.h"

namespace vrdl {
namespace {

constexpr std::size_t kSize = 12u << 20;
constexpr std::uint32_t kUnit = 16384;
constexpr std::size_t kSegments = kSize / kUnit;

// Code-like bytes, fixed seed: instruction-like words from a few hundred
// patterns with varied register bits, literal words, repeats of recent code,
// and now and then a gap of erased (0xFF) storage. LZ4 takes it to about
// 1/1.6 of its size and zlib to about 1/1.7.
const Bytes& image() {
  static const Bytes d = [] {
    std::mt19937 gen(20261227);
    std::vector<std::uint32_t> patterns(512);
    for (auto& w : patterns) w = gen();
    Bytes out;
    out.reserve(kSize);
    while (out.size() < kSize) {
      const std::uint32_t r = gen();
      if (r % 4096 == 0) {
        out.insert(out.end(), 256 + gen() % 4096, 0xFF);
        continue;
      }
      if (r % 100 < 10 && out.size() > 8192) {
        const std::size_t len = 8 + gen() % 56, from = out.size() - 1 - gen() % 8000;
        for (std::size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
        continue;
      }
      const std::uint32_t word = r % 8 == 0 ? gen() : patterns[gen() % 512] ^ (gen() & 0x00000F0Fu);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    out.resize(kSize);
    return out;
  }();
  return d;
}

Logger& quiet() {
  static Logger log("", WARNING, WARNING);
  return log;
}

// Parsed firmware objects on the test package with FW_COMPRESS of the type
// LZ4 (the native pair) or ZLIB (the object's deflate codec), unit 16384,
// verified.
struct Objects {
  testkit::TempDir dir;
  std::unique_ptr<BaseImgcraft> object[2];

  Objects() {
    const char* types[] = {"LZ4", "ZLIB"};
    for (int i = 0; i < 2; ++i) {
      testpkg::PackageParts parts = testpkg::full_package();
      parts.table("FW_COMPRESS", nlohmann::json::array({nlohmann::json::array({types[i], 100, 0, kUnit, "YES"})}));
      const auto folder = dir / types[i];
      std::filesystem::create_directories(folder);
      object[i] = std::make_unique<BaseImgcraft>(testpkg::build_package(folder, parts).string(), 0, quiet());
      object[i]->InitMaker(packkit::tomewell_path());
      object[i]->ParseFW();
    }
  }
};

enum Codec { kLz4 = 0, kZlib = 1 };

// The object of the codec, verifying or not.
BaseImgcraft& object(Codec c, bool verify) {
  static Objects objects;
  static const SegmentCodec verifier[2] = {objects.object[0]->decompress_entry, objects.object[1]->decompress_entry};
  BaseImgcraft& o = *objects.object[c];
  o.decompress_entry = verify ? verifier[c] : SegmentCodec();
  return o;
}

const Bytes& compressed(Codec c) {
  static std::map<Codec, Bytes> done;
  auto it = done.find(c);
  if (it == done.end()) it = done.emplace(c, object(c, false).compress(image())).first;
  return it->second;
}

void count(benchmark::State& state) { state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize)); }

// --- the operations

void BM_Compress(benchmark::State& state) {
  BaseImgcraft& o = object(Codec(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(o.compress(image()).data());
  count(state);
}

void BM_Decompress(benchmark::State& state) {
  const Codec c = Codec(state.range(0));
  const Bytes& img = compressed(c);
  BaseImgcraft& o = object(c, true);
  for (auto _ : state) benchmark::DoNotOptimize(o.decompress(img).data());
  count(state);
}

void BM_RecoveryImage(benchmark::State& state) {
  BaseImgcraft& o = object(Codec(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(o.build_recover_disk(image())->data());
  count(state);
}

// --- the raw codecs over the same segments

std::size_t raw_compress_one(Codec c, const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap) {
  if (c == kLz4)
    return static_cast<std::size_t>(LZ4_compress_default(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                                                         static_cast<int>(n), static_cast<int>(cap)));
  uLongf out = cap;
  compress2(dst, &out, src, n, Z_DEFAULT_COMPRESSION);
  return out;
}

std::size_t raw_decompress_one(Codec c, const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap) {
  if (c == kLz4)
    return static_cast<std::size_t>(LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                                                        static_cast<int>(n), static_cast<int>(cap)));
  uLongf out = cap;
  uncompress(dst, &out, src, n);
  return out;
}

// Raw compression of every segment straight into one output, optionally
// expanding each again into a check buffer. Args: codec, verification,
// capacity (0: U, 1: the codec's bound).
void BM_RawCompress(benchmark::State& state) {
  const Codec c = Codec(state.range(0));
  const bool verify = state.range(1) != 0;
  const std::size_t bound = c == kLz4 ? LZ4_COMPRESSBOUND(kUnit) : compressBound(kUnit);
  const std::size_t cap = state.range(2) != 0 ? bound : kUnit;
  Bytes check(kUnit);
  for (auto _ : state) {
    Bytes out(8 + 4 * kSegments + kSegments * cap);
    std::size_t at = 8 + 4 * kSegments;
    for (std::size_t i = 0; i < kSegments; ++i) {
      const std::uint8_t* seg = image().data() + i * kUnit;
      std::size_t n = raw_compress_one(c, seg, kUnit, out.data() + at, cap);
      if (verify && raw_decompress_one(c, out.data() + at, n, check.data(), kUnit) != kUnit)
        state.SkipWithError("verify");
      at += n;
    }
    out.resize(at);
    benchmark::DoNotOptimize(out.data());
  }
  count(state);
}

// Args: codec, output (0: Bytes, 1: uninitialised).
void BM_RawDecompress(benchmark::State& state) {
  const Codec c = Codec(state.range(0));
  const Bytes& img = compressed(c);
  for (auto _ : state) {
    Bytes bytes;
    std::unique_ptr<std::uint8_t[]> raw;
    std::uint8_t* out;
    if (state.range(1) == 0) {
      bytes.resize(kSize);
      out = bytes.data();
    } else {
      raw = std::make_unique_for_overwrite<std::uint8_t[]>(kSize);
      out = raw.get();
    }
    std::size_t at = 8 + 4 * kSegments;
    for (std::size_t i = 0; i < kSegments; ++i) {
      const std::uint32_t C = get_le32(img.data() + 8 + 4 * i);
      if (raw_decompress_one(c, img.data() + at, C, out + i * kUnit, kUnit) != kUnit) state.SkipWithError("decode");
      at += C;
    }
    benchmark::DoNotOptimize(out);
  }
  count(state);
}

// Args: codec (0 LZ4, 1 ZLIB), verification (0, 1).
BENCHMARK(BM_Compress)->ArgsProduct({{kLz4, kZlib}, {0, 1}})->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCompress)->ArgsProduct({{kLz4, kZlib}, {0, 1}, {0}})->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCompress)->Args({kLz4, 0, 1})->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Arg(kLz4)->Arg(kZlib)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDecompress)->ArgsProduct({{kLz4, kZlib}, {0}})->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDecompress)->Args({kLz4, 1})->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryImage)->Arg(kLz4)->Arg(kZlib)->Repetitions(3)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of the repetitions where there are several, else the run.
    for (const Run& r : runs) {
      const std::string key = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !seconds.count(key))
        seconds[key] = r.real_accumulated_time / static_cast<double>(r.iterations);
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && r.iterations > 0)
        seconds[key] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void print_ratios(const std::map<std::string, double>& t) {
  struct Pair {
    const char* what;
    std::string ours, raw;
  };
  const Pair pairs[] = {
      {"compress LZ4 / raw", "BM_Compress/0/0", "BM_RawCompress/0/0/0"},
      {"compress ZLIB / raw", "BM_Compress/1/0", "BM_RawCompress/1/0/0"},
      {"decompress LZ4 / raw", "BM_Decompress/0", "BM_RawDecompress/0/0"},
      {"decompress ZLIB / raw", "BM_Decompress/1", "BM_RawDecompress/1/0"},
      {"verified compress LZ4 / raw compress+decompress", "BM_Compress/0/1", "BM_RawCompress/0/1/0"},
      {"verified compress ZLIB / raw compress+decompress", "BM_Compress/1/1", "BM_RawCompress/1/1/0"},
      {"recovery image LZ4 / verified compress", "BM_RecoveryImage/0", "BM_Compress/0/1"},
      {"recovery image ZLIB / verified compress", "BM_RecoveryImage/1", "BM_Compress/1/1"},
  };
  std::printf("\n%-50s %8s %10s %10s  (goal 1.20)\n", "time ratio", "ratio", "ours MB/s", "ref MB/s");
  for (const Pair& p : pairs) {
    auto a = t.find(p.ours), b = t.find(p.raw);
    if (a == t.end() || b == t.end()) continue;
    std::printf("%-50s %8.3f %10.1f %10.1f  %s\n", p.what, a->second / b->second, kSize / a->second / 1e6,
                kSize / b->second / 1e6, a->second / b->second <= 1.2 ? "ok" : "MISSED");
  }
  const Pair info[] = {
      {"raw LZ4 capacity U / capacity bound", "BM_RawCompress/0/0/0", "BM_RawCompress/0/0/1"},
      {"raw LZ4 decode into Bytes / uninitialised", "BM_RawDecompress/0/0", "BM_RawDecompress/0/1"},
  };
  for (const Pair& p : info) {
    auto a = t.find(p.ours), b = t.find(p.raw);
    if (a != t.end() && b != t.end()) std::printf("%-50s %8.3f  (for information)\n", p.what, a->second / b->second);
  }
}

}  // namespace
}  // namespace vrdl

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vrdl::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  vrdl::print_ratios(reporter.seconds);
  benchmark::Shutdown();
  return 0;
}

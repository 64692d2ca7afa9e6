// Throughput of the math object over 16 MiB: the three CRCs, CRC insertion
// and block scrambling, against memcpy of the same bytes. Goals: CRCs and CRC
// insertion at 1 GB/s or more, scrambling at 200 MB/s or more.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "Checkmill/numassist.h"
#include "logger/logger.h"

namespace vrdl {
namespace {

constexpr std::size_t kSize = 16u << 20;

const Bytes& data() {
  static const Bytes d = [] {
    std::mt19937 gen(42);
    Bytes b(kSize);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
  }();
  return d;
}

Numassist& math() {
  static Logger log("", WARNING, WARNING);
  static Numassist m = [] {
    Numassist n(log);
    n.Load_C_Lib(VRDL_BIN_DIR);
    return n;
  }();
  return m;
}

void BM_Memcpy(benchmark::State& state) {
  Bytes out(kSize);
  for (auto _ : state) {
    std::memcpy(out.data(), data().data(), kSize);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

template <int (Numassist::*Crc)(ByteView, std::size_t)>
void BM_Crc(benchmark::State& state) {
  Numassist& m = math();
  for (auto _ : state) benchmark::DoNotOptimize((m.*Crc)(data(), 0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_InsertItuCrc16(benchmark::State& state) {
  Numassist& m = math();
  const auto unit = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Bytes out = m.Insert_ITU_CRC16(data(), unit);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// In place on whole blocks: the size is 16 MiB cut down to a multiple of the block.
void BM_Encrypt(benchmark::State& state) {
  Numassist& m = math();
  const auto unit = static_cast<std::size_t>(state.range(0));
  Bytes buf(data().begin(), data().begin() + static_cast<std::ptrdiff_t>(kSize / unit * unit));
  for (auto _ : state) {
    m.Encrypt(buf, 0x5EED1234u, unit);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc<&Numassist::crc8_maxim_c>)->Name("BM_crc8_maxim_c")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc<&Numassist::crc16_ccitt_c>)->Name("BM_crc16_ccitt_c")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc<&Numassist::crc16_itu_c>)->Name("BM_crc16_itu_c")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertItuCrc16)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encrypt)->Arg(34)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrdl

BENCHMARK_MAIN();

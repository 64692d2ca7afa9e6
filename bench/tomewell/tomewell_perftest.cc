// Reading a large inner file of a package costs no more than reading the same
// bytes from a plain file (goal: at most twice the time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "packkit/packkit.h"
#include "testkit/tempdir.h"

namespace vrdl {
namespace {

constexpr int kSize = 16 * 1024 * 1024;

struct Fixture {
  testkit::TempDir dir;
  std::filesystem::path package;
  std::filesystem::path plain;
  Bytes record = packkit::fresh_record();
  Bytes db = Bytes(TOMEWELL_DB_BUFFER_SIZE, 0);

  Fixture() {
    Bytes big(kSize);
    // The product wraps modulo 2^32 and its top byte is kept, so the content repeats from run to
    // run without being constant: i = 1 gives 0x9E3779B1 and the byte 0x9E, i = 2 gives 0x3C6EF362
    // and the byte 0x3C.
    for (int i = 0; i < kSize; ++i) big[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    package = packkit::build_package(dir.path(), nlohmann::json::parse(R"({"label": "bench", "tables": {},
        "files": [{"path": "big.bin"}]})"), {{"big.bin", big}});
    plain = dir / "plain.bin";
    testkit::write_bytes(plain, big);
    // A throw here leaves the Fixture unbuilt, so its destructor does not run and close is not
    // called on a record that was not opened.
    if (packkit::tomewell().open(package.c_str(), db.data(), record.data()) <= 0)
      throw std::runtime_error("cannot open the bench package");
  }
  ~Fixture() { packkit::tomewell().close(record.data()); }
};

// Built at the first call, which both benchmarks make before their timed loop, so writing the
// files and opening the package stay out of the times.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadInnerFile(benchmark::State& state) {
  auto& f = fixture();
  Bytes out(kSize);
  for (auto _ : state) {
    int n = packkit::tomewell().read(f.record.data(), "big.bin", 0, kSize, out.data(), 1);
    if (n != kSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_ReadInnerFile)->Unit(benchmark::kMillisecond);

void BM_ReadPlainFile(benchmark::State& state) {
  auto& f = fixture();
  Bytes out(kSize);
  for (auto _ : state) {
    int fd = ::open(f.plain.c_str(), O_RDONLY);
    ssize_t done = 0;
    // One read() may return less than asked, so the parts are added up; after a failed open it
    // returns -1 at once and the count check below reports the error.
    while (done < kSize) {
      ssize_t n = ::read(fd, out.data() + done, kSize - done);
      if (n <= 0) break;
      done += n;
    }
    ::close(fd);
    if (done != kSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_ReadPlainFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrdl

BENCHMARK_MAIN();

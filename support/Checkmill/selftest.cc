// checkmill_selftest: the per-unit CRC over the same random bytes held in a
// fixed array and in a growable buffer must agree. Ten random slices of 246
// bytes are compared ("CRC16 check fail: %x, %x" when they differ), then the
// CRC over the whole of each form is timed: three runs of 10,000 calls, the
// seconds of each run printed in a list per form.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "Checkmill/checkmill.h"
#include "core/clock.h"
#include "core/console.h"

namespace {

constexpr std::size_t kSize = 512;
constexpr std::size_t kSlice = 246;
constexpr int kRuns = 3;
constexpr int kCalls = 10000;

// Where the timed CRCs go, so that the calls are not optimised away.
volatile unsigned g_sink = 0;

template <class Data>
std::string timings(const Data& data) {
  std::string list = "[";
  for (int run = 0; run < kRuns; ++run) {
    const auto begin = vrdl::clock().now();
    for (int i = 0; i < kCalls; ++i)
      g_sink = g_sink + vrdl::crc16_itu(vrdl::ByteView(data.data(), data.size()));
    const double s = vrdl::clock().seconds_since(begin);
    list += fmt::format("{}{:f}", run ? ", " : "", s);
  }
  return list + "]";
}

}  // namespace

int main() {
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> start(0, kSize - 256);

  std::array<std::uint8_t, kSize> fixed{};
  for (auto& b : fixed) b = static_cast<std::uint8_t>(byte(gen));
  const vrdl::Bytes growable(fixed.begin(), fixed.end());

  for (int round = 0; round < 10; ++round) {
    const std::size_t i = start(gen);
    const auto a = vrdl::crc16_itu(vrdl::ByteView(fixed.data() + i, kSlice));
    const auto b = vrdl::crc16_itu(vrdl::ByteView(growable.data() + i, kSlice));
    if (a != b) vrdl::console_print(fmt::sprintf("CRC16 check fail: %x, %x", a, b));
  }
  vrdl::console_print(timings(fixed));
  vrdl::console_print(timings(growable));
  return 0;
}

// The three CRCs of the system, slicing-by-16: sixteen independent table
// lookups per sixteen bytes instead of a serial chain of sixteen, which keeps
// the link's payload CRC and the per-unit firmware CRC (units of a few dozen
// bytes) well above 1 GB/s.
//
// Table k holds, for every byte value i, the register after feeding i and
// then k zero bytes into a zero register. A CRC is linear, so the register
// after sixteen bytes is the XOR of each byte's contribution at its distance
// from the end; the running register folds into the first one or two bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "numassist/numassist_abi.h"

namespace {

constexpr int kSlices = 16;

template <typename T>
using Tables = std::array<std::array<T, 256>, kSlices>;

// MSB-first, 8-bit register, polynomial 0x31.
constexpr Tables<std::uint8_t> make_crc8() {
  Tables<std::uint8_t> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = (c & 0x80) ? ((c << 1) ^ 0x31) : (c << 1);
    t[0][i] = static_cast<std::uint8_t>(c);
  }
  for (int k = 1; k < kSlices; ++k)
    for (unsigned i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i]];
  return t;
}

// MSB-first, 16-bit register, polynomial 0x1021.
constexpr Tables<std::uint16_t> make_ccitt() {
  Tables<std::uint16_t> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i << 8;
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    t[0][i] = static_cast<std::uint16_t>(c);
  }
  for (int k = 1; k < kSlices; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((c << 8) ^ t[0][c >> 8]);
    }
  return t;
}

// LSB-first (reflected), 16-bit register, polynomial 0x8408.
constexpr Tables<std::uint16_t> make_itu() {
  Tables<std::uint16_t> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1) ? ((c >> 1) ^ 0x8408) : (c >> 1);
    t[0][i] = static_cast<std::uint16_t>(c);
  }
  for (int k = 1; k < kSlices; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((c >> 8) ^ t[0][c & 0xFF]);
    }
  return t;
}

constexpr Tables<std::uint8_t> kCrc8 = make_crc8();
constexpr Tables<std::uint16_t> kCcitt = make_ccitt();
constexpr Tables<std::uint16_t> kItu = make_itu();

static_assert(kCrc8[0][1] == 0x31 && kCrc8[0][255] == 0xAC);
static_assert(kCcitt[0][1] == 0x1021 && kCcitt[0][255] == 0x1EF0);
static_assert(kItu[0][1] == 0x1189 && kItu[0][255] == 0x0F78);

// XOR of the contributions of bytes From..kSlices-1 of a slice.
template <std::size_t From, typename T>
std::uint32_t rest(const Tables<T>& t, const std::uint8_t* p) {
  return [&]<std::size_t... K>(std::index_sequence<K...>) {
    return (0u ^ ... ^ static_cast<std::uint32_t>(t[kSlices - 1 - (From + K)][p[From + K]]));
  }(std::make_index_sequence<kSlices - From>{});
}

std::uint32_t crc8(const std::uint8_t* p, std::size_t n) {
  const auto& t = kCrc8;
  std::uint32_t c = 0;
  for (; n >= kSlices; n -= kSlices, p += kSlices) c = t[kSlices - 1][c ^ p[0]] ^ rest<1>(t, p);
  for (; n > 0; --n) c = t[0][c ^ *p++];
  return c;
}

std::uint32_t ccitt(const std::uint8_t* p, std::size_t n) {
  const auto& t = kCcitt;
  std::uint32_t c = 0;
  for (; n >= kSlices; n -= kSlices, p += kSlices)
    c = t[kSlices - 1][(c >> 8) ^ p[0]] ^ t[kSlices - 2][(c & 0xFF) ^ p[1]] ^ rest<2>(t, p);
  for (; n > 0; --n) c = ((c << 8) & 0xFFFF) ^ t[0][(c >> 8) ^ *p++];
  return c;
}

std::uint32_t itu(const std::uint8_t* p, std::size_t n) {
  const auto& t = kItu;
  std::uint32_t c = 0xFFFF;
  for (; n >= kSlices; n -= kSlices, p += kSlices)
    c = t[kSlices - 1][(c & 0xFF) ^ p[0]] ^ t[kSlices - 2][(c >> 8) ^ p[1]] ^ rest<2>(t, p);
  for (; n > 0; --n) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

std::size_t count(const std::uint8_t* data, int length) {
  return (data == nullptr || length <= 0) ? 0 : static_cast<std::size_t>(length);
}

}  // namespace

extern "C" {

int CalCRC8_MAXIM(const uint8_t* data, int length) { return static_cast<int>(crc8(data, count(data, length))); }
int CalCRC16_CCITT(const uint8_t* data, int length) { return static_cast<int>(ccitt(data, count(data, length))); }
int CalCRC16_ITU(const uint8_t* data, int length) { return static_cast<int>(itu(data, count(data, length))); }

}  // extern "C"

#include "Imgcraft/segment_image.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace vrdl {
namespace {

// Units up to this size decode straight into the output, which is grown by
// U zero bytes per segment before the decoder fills them. A larger unit (a
// legal but odd head) decodes into one untouched work buffer instead, so
// that a small hostile image cannot make the output zero-fill gigabytes.
constexpr std::uint64_t kDirectUnit = 4u << 20;

// Rounds up to a multiple of y, which must not be zero: 50 with y 32 gives 64.
std::uint64_t align_up(std::uint64_t x, std::uint64_t y) { return (x + y - 1) / y * y; }

// The texts print numbers as whole numbers, also above 2^31.
long long num(std::uint64_t v) { return static_cast<long long>(v); }

[[noreturn]] void malformed(const std::string& what) {
  throw Error("compressed image malformed: " + what, "ValueError");
}

[[noreturn]] void unit_refused(std::uint64_t unit) {
  throw Error(fmt::format("FW_COMPRESS: compress unit {} is not a whole number from 1 to {}", unit, kMaxSegmentUnit),
              "ValueError");
}

// A buffer whose bytes the codecs write before anything reads them; its pages
// are not touched until then.
std::unique_ptr<std::uint8_t[]> work_buffer(std::size_t n) {
  // An empty input asks for a check buffer of zero bytes, which becomes one byte here.
  return std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(n, 1));
}

}  // namespace

bool cbytes_compare(ByteView src_data, ByteView dst_data, std::size_t cmp_size) {
  // std::equal does not check the second range's end, so both sizes are tested first.
  if (src_data.size() < cmp_size || dst_data.size() < cmp_size) return false;
  return std::equal(src_data.begin(), src_data.begin() + static_cast<std::ptrdiff_t>(cmp_size), dst_data.begin());
}

Bytes compress_segments(const SegmentCompressor& codec, ByteView input, Logger& log) {
  if (!codec.compress_entry) throw Error("compress needs a compressor: the math library is not loaded", "ValueError");
  const std::uint64_t U = codec.unit;
  // Has to precede the division by U and the casts of segment sizes to int.
  if (U < 1 || U > kMaxSegmentUnit) unit_refused(U);
  const std::uint64_t L = input.size();
  if (L > kMaxImageLength)
    throw Error(fmt::format("compress: an input of {} bytes is beyond the image's 32-bit lengths", L), "ValueError");
  // An input of 40000 bytes with unit 16384 gives 3 segments, the last one 40000 - 32768 = 7232
  // bytes long.
  const std::uint64_t N = (L + U - 1) / U;
  log.debug(fmt::sprintf("Split input data to %d section", num(N)));

  const std::uint64_t head = 8 + 4 * N;
  Bytes out;
  // Compressed data rarely outgrows its input; when it does the buffer grows.
  out.reserve(static_cast<std::size_t>(head + L + codec.align + 64));
  // Leaves room for the head and length table, so the segments can be appended behind them
  // straight away.
  out.resize(static_cast<std::size_t>(head));

  std::vector<std::uint32_t> lengths(static_cast<std::size_t>(N));
  auto dst = work_buffer(static_cast<std::size_t>(U));
  std::unique_ptr<std::uint8_t[]> check;
  if (codec.decompress_entry) check = work_buffer(static_cast<std::size_t>(std::min(U, L)));

  for (std::uint64_t i = 0; i < N; ++i) {
    const std::uint64_t offset = i * U;
    const std::uint64_t S = std::min(U, L - offset);
    const std::uint8_t* segment = input.data() + offset;
    // Holds the capacity going in and the compressed length coming out, so it is set again for
    // each segment.
    std::uint32_t C = static_cast<std::uint32_t>(U);
    int rc = codec.compress_entry(dst.get(), &C, segment, static_cast<int>(S));
    if (rc != 0) {
      log.error(fmt::format("Compressing segment {} at offset {}: {} bytes do not fit the capacity of {} bytes", i,
                            offset, S, U));
      throw Error(fmt::sprintf("compress failed %d", rc));
    }
    // The reported length decides how many bytes are read from dst below; one above U would read
    // past the buffer.
    if (C < 1 || C > U)
      throw Error(fmt::format("compress: the compressor reported {} bytes for segment {}, capacity {}", C, i, U),
                  "ValueError");
    if (codec.decompress_entry) {
      // The capacity is the segment's exact size, which is also what the check buffer is sure to
      // hold.
      std::uint32_t D = static_cast<std::uint32_t>(S);
      rc = codec.decompress_entry(check.get(), &D, dst.get(), static_cast<int>(C));
      if (rc != 0) throw Error(fmt::sprintf("decompress failed %d", rc));
      // The check buffer is reused: a short result would be compared
      // partly against the previous segment's bytes.
      if (D != S || !cbytes_compare({segment, S}, {check.get(), S}, S)) throw Error("decompress failed 0");
    }
    out.insert(out.end(), dst.get(), dst.get() + C);
    lengths[i] = C;
    log.debug(fmt::sprintf("Compress data from %dB->%dB", num(S), num(C)));
  }

  log.debug(fmt::sprintf("Compress data from %dB->%dB", num(L), num(out.size())));
  out.resize(static_cast<std::size_t>(align_up(out.size(), codec.align)));

  // The head goes in last, when every compressed length is known.
  std::uint8_t* p = out.data();
  // The buffer has its final size by now, so p is not invalidated by a reallocation.
  put_le32(p, static_cast<std::uint32_t>(N));
  put_le32(p + 4, static_cast<std::uint32_t>(U));
  for (std::size_t i = 0; i < lengths.size(); ++i) put_le32(p + 8 + 4 * i, lengths[i]);
  return out;
}

Bytes decompress_segments(const SegmentCodec& decompress_entry, ByteView image, Logger& log, std::size_t align) {
  if (!decompress_entry)
    throw Error("decompress needs a decompressor: the package's FW_COMPRESS setting does not verify", "ValueError");
  const std::uint64_t size = image.size();
  if (size < 8) malformed(fmt::format("{} bytes, fewer than the 8 of its head", size));
  const std::uint64_t N = get_le32(image.data());
  const std::uint64_t U = get_le32(image.data() + 4);
  log.debug(fmt::sprintf("total compress segment num: %d, compress unit %d", num(N), num(U)));
  if (U < 1 || U > kMaxSegmentUnit) malformed(fmt::format("unit {} is not from 1 to {}", U, kMaxSegmentUnit));
  // N comes from the image and can be close to 2^32; in 64 bits neither this sum nor N * U below
  // can wrap.
  const std::uint64_t data_start = 8 + 4 * N;
  if (data_start > size)
    malformed(fmt::format("the table of {} lengths ends at {}, past the end of {} bytes", N, data_start, size));
  if (N * U > kMaxImageLength) malformed(fmt::format("{} segments of {} bytes are beyond 32 bits", N, U));
  log.debug(fmt::sprintf("Compress data start at offset: %d", num(data_start)));

  std::uint64_t end = data_start;
  // A full pass over the table before decoding, so the second loop can read each length and
  // segment without bounds tests.
  for (std::uint64_t i = 0; i < N; ++i) {
    const std::uint64_t C = get_le32(image.data() + 8 + 4 * i);
    if (C < 1 || C > U) malformed(fmt::format("segment {} has the compressed length {}, not 1 to {}", i, C, U));
    end += C;
  }
  // Ending before size is accepted, since alignment padding may follow the last segment.
  if (end > size) malformed(fmt::format("the segments end at {}, past the end of {} bytes", end, size));

  const bool direct = U <= kDirectUnit;
  Bytes out;
  std::unique_ptr<std::uint8_t[]> scratch;
  // The reservation is bounded by the image's own size, not just by what its head claims. For 64
  // bytes with N 10 and U 4096 it is 64 * 64 + 4096 = 8192 plus align, not 40960; beyond that the
  // output grows as segments decode.
  if (direct)
    out.reserve(static_cast<std::size_t>(std::min(N * U, 64 * size + U) + align));
  else
    scratch = work_buffer(static_cast<std::size_t>(U));

  std::uint64_t offset = data_start;
  for (std::uint64_t i = 0; i < N; ++i) {
    const std::uint64_t C = get_le32(image.data() + 8 + 4 * i);
    const std::size_t base = out.size();
    std::uint8_t* dst = scratch.get();
    if (direct) {
      out.resize(base + static_cast<std::size_t>(U));
      // Taken after the resize, which may have moved the buffer.
      dst = out.data() + base;
    }
    std::uint32_t D = static_cast<std::uint32_t>(U);
    int rc = decompress_entry(dst, &D, image.data() + offset, static_cast<int>(C));
    if (rc != 0) throw Error(fmt::sprintf("decompress failed %d", rc));
    const bool last = i + 1 == N;
    // Only the last segment may be short, because the format records no uncompressed lengths that
    // could explain a gap earlier on.
    if (last ? (D < 1 || D > U) : D != U)
      malformed(fmt::format("segment {} expands to {} bytes, not {}{}", i, D, last ? "1 to " : "", U));
    if (direct)
      out.resize(base + D);
    else
      out.insert(out.end(), dst, dst + D);
    offset += C;
  }
  out.resize(static_cast<std::size_t>(align_up(out.size(), align)));
  return out;
}

}  // namespace vrdl

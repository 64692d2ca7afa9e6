#include "recovery_reader.h"

#include <lz4.h>
#include <zlib.h>

namespace vrdl::recovery_reader {
namespace {

std::uint32_t le32(ByteView b, std::size_t at) { return get_le32(&b[at]); }

// Expands one segment into at most `unit` bytes; empty `fault` on success.
Bytes expand(ByteView src, std::uint32_t unit, SegmentFormat format, std::string& fault) {
  Bytes out(unit);
  if (format == SegmentFormat::LZ4) {
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(src.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(src.size()), static_cast<int>(unit));
    // A negative result covers malformed input as well as output that would exceed the unit.
    if (n < 0) fault = "LZ4 block does not decode";
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
  }
  uLongf out_len = unit;
  uLong src_len = src.size();
  // uncompress2 sets src_len to the bytes it consumed, which exposes trailing bytes that a
  // successful decode would otherwise hide.
  int rc = uncompress2(out.data(), &out_len, src.data(), &src_len);
  if (rc != Z_OK) fault = "zlib stream does not decode (" + std::to_string(rc) + ")";
  else if (src_len != src.size()) fault = "zlib stream ends before its segment";
  out.resize(rc == Z_OK ? out_len : 0);
  return out;
}

}  // namespace

CompressedReading read_compressed(ByteView image, SegmentFormat format) {
  CompressedReading r;
  auto fail = [&](std::string why) {
    r.fault = std::move(why);
    return r;
  };
  if (image.size() < 8) return fail("shorter than the head");
  r.count = le32(image, 0);
  r.unit = le32(image, 4);
  if (r.unit == 0) return fail("unit 0");
  // Widened to 64 bits because a large count times 4 would wrap and slip past the bounds check.
  // With 3 segments the data starts at 8 + 12 = 20.
  std::uint64_t at = 8 + 4ull * r.count;
  if (at > image.size()) return fail("length table past the end");
  for (std::uint32_t i = 0; i < r.count; ++i) r.lengths.push_back(le32(image, 8 + 4 * i));
  for (std::uint32_t i = 0; i < r.count; ++i) {
    std::uint32_t c = r.lengths[i];
    if (c < 1 || c > r.unit) return fail("segment " + std::to_string(i) + ": compressed length out of 1..U");
    if (at + c > image.size()) return fail("segment " + std::to_string(i) + " past the end");
    std::string fault;
    Bytes seg = expand(image.subspan(at, c), r.unit, format, fault);
    if (!fault.empty()) return fail("segment " + std::to_string(i) + ": " + fault);
    bool last = i + 1 == r.count;
    // Only the last segment may be short, and it may not be empty: 40000 bytes at unit 16384 must
    // expand to 16384, 16384 and 7232.
    if (last ? seg.empty() : seg.size() != r.unit)
      return fail("segment " + std::to_string(i) + ": expands to " + std::to_string(seg.size()) + " bytes");
    r.data.insert(r.data.end(), seg.begin(), seg.end());
    r.segments.push_back(std::move(seg));
    at += c;
  }
  // Data ending at 70 needs an image of 96 bytes, while data ending at 64 needs no padding.
  if (image.size() != (at + 31) / 32 * 32) return fail("not padded to the next multiple of 32");
  for (std::size_t i = at; i < image.size(); ++i)
    if (image[i] != 0) return fail("padding byte " + std::to_string(i) + " is not zero");
  return r;
}

RecoveryReading read_recovery(ByteView recovery, SegmentFormat format) {
  RecoveryReading r;
  auto fail = [&](std::string why) {
    r.fault = std::move(why);
    return r;
  };
  if (recovery.size() < 64) return fail("shorter than the 64-byte head");
  if (le32(recovery, 0) != 0x485A5251u || le32(recovery, 4) != 0x51525A48u) return fail("wrong magic");
  for (std::size_t i = 8; i < 56; ++i)
    if (recovery[i] != 0xFF) return fail("flag byte " + std::to_string(i) + " is not 0xFF");
  r.img_size = le32(recovery, 56);
  r.img_chksum = le32(recovery, 60);
  if (r.img_size != recovery.size() - 64) return fail("img_size is not the size after the head");
  std::uint32_t sum = 0;
  // The sum wraps modulo 2^32 and includes the padding. A tail of under four bytes is skipped
  // here, but the multiple-of-32 check then rejects such an image.
  for (std::size_t i = 64; i + 4 <= recovery.size(); i += 4) sum += le32(recovery, i);
  if (sum != r.img_chksum) return fail("img_chksum is not the sum of the image's words");
  r.image = read_compressed(recovery.subspan(64), format);
  if (!r.image.fault.empty()) return fail("compressed image: " + r.image.fault);
  return r;
}

}  // namespace vrdl::recovery_reader

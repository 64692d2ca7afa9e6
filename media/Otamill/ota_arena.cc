#include "Otamill/ota_arena.h"

#include <zlib.h>

#include <algorithm>

#include "core/large_bytes.h"
#include "Otamill/st_dir.h"

namespace vrdl {

using otamill::AlignSize;

namespace {

// Room kept behind a member that makes the array grow: the description and
// small members after a large one then fit without moving it again.
constexpr std::size_t kSpare = 64 * 1024;

// zlib's crc32 takes a 32-bit length; feed it in pieces so that any size
// works.
std::uint32_t crc32_of(ByteView data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, data.size() - at);
    crc = crc32(crc, data.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

OtaImageArena::OtaImageArena(std::size_t length_hint) : head_room_(AlignSize(kStDirSize * 16, kOtaSector)) {
  reserve_large_bytes(image_, std::max<std::size_t>(length_hint, head_room_));
  image_.resize(head_room_, 0);
}

void OtaImageArena::reserve_for(std::size_t need) {
  if (need <= image_.capacity()) return;
  // Fresh memory costs more than the copy into it (every page is faulted
  // in), so the array grows rarely and, when large, on huge pages.
  const std::size_t cap = std::max(need + kSpare, image_.capacity() * 2);
  Bytes grown;
  reserve_large_bytes(grown, cap);
  grown.assign(image_.begin(), image_.end());
  image_.swap(grown);
}

std::uint64_t OtaImageArena::next_offset() const {
  if (places_.empty()) return head_room_;
  return AlignSize(places_.back().offset + places_.back().length, kOtaSector);
}

ByteView OtaImageArena::data_of(const Place& p) const {
  if (p.length == 0) return {};
  if (p.held) return ByteView(p.bytes, p.length);
  return ByteView(image_).subspan(p.offset, p.length);
}

namespace {

OtaMember without_data(const OtaMember& member) {
  OtaMember entry;
  entry.name = member.name;
  entry.address = member.address;
  entry.attribute = member.attribute;
  entry.source = member.source;
  return entry;
}

}  // namespace

void OtaImageArena::add(const OtaMember& member, ByteView data) {
  copy_held();
  const std::size_t at = next_offset();
  // The final sector too, so that finishing the image never moves it.
  reserve_for(at + AlignSize(data.size(), kOtaSector) + kOtaSector);
  image_.resize(at, 0);  // the previous member's padding
  image_.insert(image_.end(), data.begin(), data.end());
  members_.push_back(without_data(member));
  places_.push_back({at, data.size(), false, nullptr});
}

void OtaImageArena::hold(const OtaMember& member, ByteView data) {
  members_.push_back(without_data(member));
  places_.push_back({next_offset(), data.size(), true, data.data()});
}

void OtaImageArena::copy_held() {
  for (Place& p : places_) {
    if (!p.held) continue;
    reserve_for(p.offset + AlignSize(p.length, kOtaSector) + kOtaSector);
    image_.resize(p.offset, 0);
    const ByteView bytes = data_of(p);
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    p.held = false;
    p.bytes = nullptr;
  }
}

OtaLayout OtaImageArena::seal(std::uint32_t head_checksum) {
  std::vector<std::uint64_t> lengths;
  lengths.reserve(places_.size());
  for (std::size_t k = 0; k < members_.size(); ++k) {
    check_ota_member_name(members_[k]);
    lengths.push_back(places_[k].length);
  }
  const OtaLayout layout = plan_ota_image(lengths);

  if (layout.head_size > head_room_) {
    // More records than the room at the front holds: the data moves back.
    const std::uint64_t shift = layout.head_size - head_room_;
    image_.insert(image_.begin() + static_cast<std::ptrdiff_t>(head_room_), shift, 0);
    for (Place& p : places_) p.offset += shift;
    head_room_ = layout.head_size;
  }
  // With nothing held, the array is the image: the last member's padding
  // and the final sector. Held bytes and what follows them come as pieces.
  const bool any_held = std::any_of(places_.begin(), places_.end(), [](const Place& p) { return p.held; });
  if (!any_held) image_.resize(layout.length, 0);

  std::size_t record_at = kStDirSize;
  for (std::size_t k = 0; k < members_.size(); ++k) {
    const OtaMember& m = members_[k];
    const Place& p = places_[k];
    ST_DIR d;
    d.set_filename(m.name);
    d.address = m.address;
    d.attribute = m.attribute;
    d.checksum = crc32_of(data_of(p));
    d.length = static_cast<std::uint32_t>(p.length);
    d.offset = static_cast<std::uint32_t>(p.offset);
    d.encode(MutableByteView(image_).subspan(record_at, kStDirSize));
    record_at += kStDirSize;
  }

  ST_DIR head;
  head.set_filename(kOtaHeadName);
  head.address = layout.records;
  head.offset = 0;
  head.length = static_cast<std::uint32_t>(layout.length);
  head.checksum = head_checksum;
  head.attribute = 0;
  head.encode(MutableByteView(image_).subspan(0, kStDirSize));
  // The head area's CRC is taken with the attribute field still 0.
  head.attribute = crc32_of(ByteView(image_).first(layout.head_size));
  head.encode(MutableByteView(image_).subspan(0, kStDirSize));
  sealed_ = layout;
  return layout;
}

std::vector<ByteView> OtaImageArena::pieces() const {
  // Zeros for the gaps: a member's padding is less than a sector, the
  // final sector one more.
  static const std::uint8_t kZeros[2 * kOtaSector] = {};
  std::vector<ByteView> out;
  std::uint64_t at = 0;
  auto zeros_to = [&](std::uint64_t to) {
    if (to > at) out.push_back(ByteView(kZeros, static_cast<std::size_t>(to - at)));
    at = std::max(at, to);
  };
  // The array: the head area and every member copied in (all before the
  // held ones).
  std::uint64_t in_array = image_.size();
  for (const Place& p : places_)
    if (p.held) in_array = std::min<std::uint64_t>(in_array, p.offset);
  out.push_back(ByteView(image_).first(static_cast<std::size_t>(in_array)));
  at = in_array;
  for (const Place& p : places_) {
    if (!p.held) continue;
    zeros_to(p.offset);
    if (p.length > 0) out.push_back(data_of(p));
    at = p.offset + p.length;
  }
  zeros_to(sealed_.length);
  return out;
}

Bytes OtaImageArena::finish(std::uint32_t head_checksum) {
  copy_held();
  seal(head_checksum);
  return take_image();
}

Bytes OtaImageArena::take_image() {
  Bytes image;
  image.swap(image_);
  *this = OtaImageArena();
  return image;
}

}  // namespace vrdl

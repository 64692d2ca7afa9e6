// The OTA image under construction in one array: room for the head area at
// the front, then each member's data at a 512-byte boundary in the order the
// members are added. A member's bytes are copied once, straight into their
// place, and the finished image is that array: no member gets an array of
// its own and nothing is copied again to lay the image out.
//
// Members at the end may also be held where they are (the work buffer, the
// description's own bytes) instead of being copied in: an image written to a
// file is then written from the array and from those bytes, and the last
// member read (in a typical package the large upgrade file) is never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Otamill/ota_image.h"
#include "Otamill/ota_member.h"
#include "core/bytes.h"

namespace vrdl {

class OtaImageArena {
 public:
  // Room for the head records of 15 members; more members move the data
  // back once, when the image is sealed. `length_hint`: the image's length
  // when it is known, so that the array never grows.
  explicit OtaImageArena(std::size_t length_hint = 0);

  // Puts `data` at the next 512-byte boundary as the next member (copying
  // the held members in first). `member` gives its name, address,
  // attribute and source; its own data is not used.
  void add(const OtaMember& member, ByteView data);
  // The same member place, but its bytes stay in `data`, which must stay
  // unchanged and alive until they are copied in or the image is written.
  void hold(const OtaMember& member, ByteView data);
  // Copies the held members' bytes into the array; nothing is held then.
  void copy_held();

  // The members so far, in order, without their data.
  const std::vector<OtaMember>& members() const { return members_; }
  // The length of member k.
  std::uint64_t length_of(std::size_t k) const { return places_[k].length; }

  // Fills in the head area (records, member CRCs, head record with its
  // `checksum` set to `head_checksum`, head CRC) and gives the layout.
  // Throws Error ("ValueError") for a member name with a byte outside
  // printable ASCII and for an image beyond 32 bits, as build_ota_image
  // does. Nothing may be added afterwards.
  OtaLayout seal(std::uint32_t head_checksum);
  // After seal: the image front to back, from the array, the held bytes and
  // zeros; valid while the arena and the held bytes are.
  std::vector<ByteView> pieces() const;
  // After seal: the head area.
  ByteView head_area() const { return ByteView(image_).first(sealed_.head_size); }

  // After seal with nothing held: the whole image as one array, as
  // build_ota_image lays it out. The arena starts over, empty.
  Bytes take_image();
  // copy_held, seal and take_image.
  Bytes finish(std::uint32_t head_checksum);

 private:
  struct Place {
    std::uint64_t offset;
    std::uint64_t length;
    bool held;                  // the bytes are not in the array but at `bytes`
    const std::uint8_t* bytes;
  };
  // Makes room for `need` bytes in all without moving the array again for
  // a member or two of a few bytes after it.
  void reserve_for(std::size_t need);
  ByteView data_of(const Place& p) const;
  std::uint64_t next_offset() const;

  Bytes image_;
  std::uint64_t head_room_;
  std::vector<OtaMember> members_;
  std::vector<Place> places_;
  OtaLayout sealed_{};
};

}  // namespace vrdl

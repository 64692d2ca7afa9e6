// The OTA image under construction in one array: room for the head area at
// the front, then each member's data at a 512-byte boundary in the order the
// members are added. A member's bytes are copied once, straight into their
// place, and the finished image is that array: no member is held in memory
// of its own and nothing is copied again to lay the image out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Otamill/ota_member.h"
#include "core/bytes.h"

namespace vrdl {

class OtaImageArena {
 public:
  // Room for the head records of 15 members; more members move the data
  // back once, when the image is finished. `length_hint`: the image's
  // length when it is known, so that the array never grows.
  explicit OtaImageArena(std::size_t length_hint = 0);

  // Puts `data` at the next 512-byte boundary as the next member. `member`
  // gives its name, address, attribute and source; its own data is not
  // used.
  void add(const OtaMember& member, ByteView data);

  // The members so far, in order, without their data.
  const std::vector<OtaMember>& members() const { return members_; }
  // The length of member k.
  std::uint64_t length_of(std::size_t k) const { return places_[k].length; }

  // The image, as build_ota_image lays it out, with the head record's
  // `checksum` set to `head_checksum`. Throws Error ("ValueError") for a
  // member name with a byte outside printable ASCII and for an image beyond
  // 32 bits, as build_ota_image does. The arena is left empty.
  Bytes finish(std::uint32_t head_checksum);

 private:
  struct Place {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // Makes room for `need` bytes in all without moving the array again for
  // a member or two of a few bytes after it.
  void reserve_for(std::size_t need);

  Bytes image_;
  std::uint64_t head_room_;
  std::vector<OtaMember> members_;
  std::vector<Place> places_;
};

}  // namespace vrdl

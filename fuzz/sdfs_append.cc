// Extending an SDFS image that comes from outside (a package, or a file
// beside it): append_sdfs_image on an arbitrary existing image with a few
// members. Byte 0: bits 0-1 the number of new members, bit 2 a repeated
// name; then one length byte per member; the rest is the existing image.
// An accepted image must come out well formed: its head's length is its
// size, the entries and a zero terminating entry fit, every member lies in
// the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Imgcraft/sdfs_image.h"
#include "fuzz_support.h"

using namespace vrdl;

namespace {

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void check_well_formed(const Bytes& image, std::uint64_t min_members) {
  if (image.size() < 32 || le32(image, 16) != image.size()) std::abort();
  const std::uint64_t n = le32(image, 12);
  if (n < min_members || 32 * (n + 2) > image.size()) std::abort();
  for (std::size_t i = 32 * (n + 1); i < 32 * (n + 2); ++i)
    if (image[i] != 0) std::abort();
  for (std::uint64_t i = 1; i <= n; ++i) {
    const std::uint64_t offset = le32(image, 32 * i + 12), length = le32(image, 32 * i + 16);
    if (offset < 32 * (n + 1) || offset + length > image.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0] & 3;
  const bool repeat = (data[0] & 4) != 0;
  if (size < 1 + count) return 0;
  SdFileList members;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = data[1 + i];
    std::string name = (repeat && i > 0) ? "m0.bin" : "m" + std::to_string(i) + ".bin";
    members.push_back(
        file_info_list{std::move(name), Bytes(length, static_cast<std::uint8_t>(i + 1)), length});
  }
  const Bytes existing(data + 1 + count, data + size);
  fuzz::tolerate_errors([&] {
    const std::size_t before = members.size();
    const Bytes image = append_sdfs_image(existing, members, 32, fuzz::quiet_logger());
    if (before == 0) {
      if (image != existing) std::abort();
      return;
    }
    check_well_formed(image, members.size());
  });
  return 0;
}

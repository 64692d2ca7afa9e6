// Numassist's framing of firmware data: CRC insertion per unit and block
// scrambling. Both take restart sections, at which the framing starts afresh.
// A restart list that goes backwards or beyond the data, or that would make
// the framing leave its buffer, is refused with an Error: the framing rules
// give no sound result there, and nothing may be read or written outside
// the buffers.

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cstring>

#include "Checkmill/numassist.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/large_bytes.h"

namespace vrdl {

namespace {

// The restart offsets in the order they are consumed: each section's start
// then its end. They must not go back before `first` or before each other,
// nor lie beyond `limit`, the size of the buffer they point into.
std::vector<std::size_t> restart_offsets(const char* what, const std::vector<RestartSection>& sections,
                                         std::size_t first, std::size_t limit) {
  std::vector<std::size_t> offsets;
  offsets.reserve(sections.size() * 2);
  for (const auto& s : sections) {
    offsets.push_back(s.cache_start_offset);
    offsets.push_back(s.cache_code_end_offset);
  }
  std::size_t previous = first;
  for (std::size_t r : offsets) {
    if (r < previous)
      throw Error(fmt::format("{}: restart offset {:#x} lies before {:#x}", what, r, previous), "ValueError");
    if (r > limit)
      throw Error(fmt::format("{}: restart offset {:#x} lies beyond the {} bytes of data", what, r, limit),
                  "IndexError");
    previous = r;
  }
  return offsets;
}

}  // namespace

Bytes Numassist::Insert_ITU_CRC16(ByteView input_data, std::size_t crc_unit, std::optional<std::size_t> length,
                                  const std::vector<RestartSection>& restart_section_list) {
  if (crc_unit == 0) throw Error("Insert_ITU_CRC16: crc_unit must be at least 1", "ValueError");
  std::size_t remaining = length.value_or(input_data.size());
  if (remaining > input_data.size())
    throw Error(fmt::format("Insert_ITU_CRC16: length {} exceeds the {} bytes of data", remaining, input_data.size()),
                "IndexError");
  require_loaded();

  const auto time_stamp = clock().now();
  const std::size_t slot = crc_unit + 2;
  const std::size_t align_len = (remaining / crc_unit + (remaining % crc_unit != 0)) * slot;
  Bytes new_buff = large_bytes(align_len);
  Bytes crc_data(crc_unit, 0);
  const auto restarts = restart_offsets("Insert_ITU_CRC16", restart_section_list, 0, align_len);

  const std::uint8_t* src = input_data.data();
  std::uint8_t* out = new_buff.data();
  std::size_t offset = 0;
  std::size_t align_offset = 0;
  std::size_t restart = 0;
  while (remaining > 0) {
    std::size_t copy_length = remaining > crc_unit ? crc_unit : remaining;
    if (restart < restarts.size() && align_offset + slot > restarts[restart]) {
      // The restart lies within this slot: the bytes up to it are copied raw,
      // without a CRC, two fewer when it falls on the ordinary slot grid.
      const std::size_t r = restarts[restart];
      const std::size_t reserved = (r % slot == 0) ? 2 : 0;
      if (r < align_offset + reserved)
        throw Error(fmt::format("Insert_ITU_CRC16: restart offset {:#x} does not move past output offset {:#x}", r,
                                align_offset),
                    "ValueError");
      copy_length = r - align_offset - reserved;
      if (copy_length > remaining)
        throw Error(fmt::format("Insert_ITU_CRC16: restart offset {:#x} lies beyond the data", r), "IndexError");
      if (copy_length > 0) std::memcpy(out + align_offset, src + offset, copy_length);
      align_offset = r;
      ++restart;
      LOG.debug(fmt::sprintf("Reset CRC: %x, %x, %x", align_offset, copy_length, offset));
    } else {
      if (align_offset + slot > align_len)
        throw Error(fmt::format("Insert_ITU_CRC16: the restart sections push a unit past the {}-byte output",
                                align_len),
                    "IndexError");
      std::memcpy(out + align_offset, src + offset, copy_length);
      int crc16_value;
      if (copy_length == crc_unit) {
        // A whole unit: its CRC is taken where it now lies, saving a copy.
        crc16_value = itu_value(out + align_offset, crc_unit);
      } else {
        std::fill(crc_data.begin(), crc_data.end(), 0);
        std::memcpy(crc_data.data(), src + offset, copy_length);
        crc16_value = itu_value(crc_data.data(), crc_unit);
      }
      out[align_offset + crc_unit] = static_cast<std::uint8_t>(crc16_value & 0xFF);
      out[align_offset + crc_unit + 1] = static_cast<std::uint8_t>((crc16_value >> 8) & 0xFF);
      align_offset += slot;
    }
    offset += copy_length;
    remaining -= copy_length;
  }
  LOG.debug(fmt::sprintf("Insert consume %.2f(s).", clock().seconds_since(time_stamp)));
  return new_buff;
}

EncryptResult Numassist::Encrypt(Bytes& input_data, std::uint32_t key, std::size_t randomize_unit, std::size_t offset,
                                 std::optional<std::size_t> size,
                                 const std::vector<RestartSection>& restart_section_list) {
  if (randomize_unit == 0) throw Error("Encrypt: randomize_unit must be at least 1", "ValueError");
  const std::size_t n = input_data.size();
  if (size && *size > n)
    throw Error(fmt::format("Encrypt: size {} exceeds the {} bytes of data", *size, n), "IndexError");
  require_loaded();

  const auto time_stamp = clock().now();
  std::size_t end = n;
  if (size && offset <= n && *size <= n - offset) end = *size;

  EncryptResult result;
  Bytes* work = &input_data;
  if (end % randomize_unit != 0) {
    // The last block is made whole on a copy. The copy keeps every input
    // byte, also those past `end`, so an explicit size never truncates data.
    end = (end / randomize_unit + 1) * randomize_unit;
    result.in_place = false;
    reserve_large_bytes(result.padded, std::max(n, end));
    result.padded.assign(std::max(n, end), 0);
    std::copy(input_data.begin(), input_data.end(), result.padded.begin());
    work = &result.padded;
  }
  // Validated before the first byte changes: a refused list leaves the
  // caller's buffer as it was.
  const auto restarts = restart_offsets("Encrypt", restart_section_list, offset, end);

  // The generators are called twice per byte; the pointers were resolved at load.
  const numassist_code8_fn code8 = gen_code8_;
  const numassist_code32_fn code32 = gen_code32_;
  const int key_state = static_cast<int>(key);
  const int seed8_init = code8(key_state);
  std::uint8_t* d = work->data();
  std::size_t restart = 0;
  while (randomize_unit <= end && offset <= end - randomize_unit) {
    if (restart < restarts.size() && offset + randomize_unit > restarts[restart]) {
      LOG.debug(fmt::sprintf("Reset randomize: %x, %x", offset, restarts[restart]));
      offset = restarts[restart++];
      continue;
    }
    // Every block starts from the key; its plain bytes drive the chain, and
    // the last byte takes the code then current.
    int seed32 = key_state;
    int seed8 = seed8_init;
    const std::size_t last = offset + randomize_unit - 1;
    for (std::size_t j = offset; j < last; ++j) {
      const std::uint8_t old_data = d[j];
      d[j] = static_cast<std::uint8_t>(old_data ^ seed8);
      seed32 = code32(seed32, old_data);
      seed8 = code8(seed32);
    }
    d[last] = static_cast<std::uint8_t>(d[last] ^ seed8);
    offset += randomize_unit;
  }
  LOG.debug(fmt::sprintf("Encryption consume %.2f.", clock().seconds_since(time_stamp)));
  return result;
}

}  // namespace vrdl

// The storage ranges of the firmware description's partitions, and the rules
// that keep a run's writes inside them: a file written at a partition's
// first address must fit that partition, and no erase or write that comes
// from a partition may reach a partition that the run keeps. Free of the
// firmware object, so that each rule can be checked on its own; nothing here
// talks to a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Imgcraft/fw_description.h"

namespace vrdl::partition_guard {

// A described partition as the bytes [start, start + size) of the storage.
struct PartitionRange {
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t size = 0;

  std::uint64_t end() const { return start + size; }
  // [start, start + length) shares at least one byte with the partition.
  bool meets(std::uint64_t at, std::uint64_t length) const {
    return length > 0 && size > 0 && at < end() && start < at + length;
  }
};

// The range of one partition record: none unless its file_address and size
// are integer texts within 32 bits.
std::optional<PartitionRange> range_of(const PartitionRecord& record);
// The ranges of the partitions of `info` that have one, in document order.
std::vector<PartitionRange> partition_ranges(const std::optional<DescriptionTable>& info);

// "0x35000..0x36fff": the first and the last byte; "0x35000 (empty)" for a
// range of no bytes.
std::string range_text(std::uint64_t start, std::uint64_t size);

// The first partition that begins at `address`; none when none does.
std::optional<PartitionRange> partition_at(const std::vector<PartitionRange>& ranges, std::uint64_t address);

// A file too big for the partition at whose first address it is written.
struct Oversize {
  std::string file;
  std::uint64_t size = 0;
  PartitionRange partition;

  long long excess() const { return static_cast<long long>(size - partition.size); }
  // "param.bin (262144 bytes) does not fit partition fw0_param
  // (4096 bytes, 0x4000..0x4fff): 258048 bytes too many"
  std::string text() const;
};

// The oversize when `size` bytes of `file` are written at `address` and a
// partition begins there that holds fewer; none otherwise.
std::optional<Oversize> oversize(const std::vector<PartitionRange>& ranges, const std::string& file,
                                 std::uint64_t address, std::uint64_t size);

// The kind of the Error that a broken partition rule throws.
inline constexpr const char* kFaultKind = "PartitionError";

// Throws Error (kind kFaultKind) when [at, at + length), an erase or a write
// that `what` makes for the partition `own`, meets a partition of `kept`
// other than `own`; the text names `what`, both partitions and their ranges
// and the setting (`kept_by` of the kept partition) that keeps it.
struct KeptPartition {
  PartitionRange range;
  std::string kept_by;  // the setting that keeps it: "KEEP_FACTORY_DATA", "KEEP_USER_DATA"
};
void refuse_over_kept(const std::string& what, const PartitionRange& own, std::uint64_t at,
                      std::uint64_t length, const std::vector<KeptPartition>& kept);

}  // namespace vrdl::partition_guard

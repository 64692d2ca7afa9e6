/*
 * Turns the text fields of partition records into numeric byte ranges and tests a run's writes and
 * erases against them. Ranges are built first, from one record or the whole table; the size check
 * then looks a write up by its exact start address, while the check on kept partitions compares
 * overlapping bytes. No state is held between calls.
 */
#include "Upgrade/partition_guard.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/int_literal.h"

namespace vrdl::partition_guard {

namespace {

std::optional<std::uint64_t> field_u32(const PartitionRecord& record, const char* field) {
  const auto it = record.find(field);
  if (it == record.end()) return std::nullopt;
  const auto value = parse_int_literal(it->second);
  // With both fields held to 32 bits, start + size cannot wrap in 64-bit arithmetic.
  if (!value || *value < 0 || *value > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

std::optional<PartitionRange> range_of(const PartitionRecord& record) {
  const auto start = field_u32(record, "file_address");
  const auto size = field_u32(record, "size");
  if (!start || !size) return std::nullopt;
  const auto name = record.find("name");
  return PartitionRange{name == record.end() ? std::string("(unnamed)") : name->second, *start, *size};
}

std::vector<PartitionRange> partition_ranges(const std::optional<DescriptionTable>& info) {
  std::vector<PartitionRange> out;
  if (!info) return out;
  const auto list = info->find("partitions");
  if (list == info->end()) return out;
  const auto* records = std::get_if<PartitionList>(&list->second);
  if (!records) return out;
  // A record without a usable range is skipped; the others still count.
  for (const PartitionRecord& record : *records)
    if (auto range = range_of(record)) out.push_back(std::move(*range));
  return out;
}

std::string range_text(std::uint64_t start, std::uint64_t size) {
  // Without this case, start + size - 1 would name the byte before the range, or wrap around at
  // start 0.
  if (size == 0) return fmt::format("0x{:x} (empty)", start);
  return fmt::format("0x{:x}..0x{:x}", start, start + size - 1);
}

std::optional<PartitionRange> partition_at(const std::vector<PartitionRange>& ranges, std::uint64_t address) {
  // Only an exact start matches: 0x4800 inside 0x4000..0x4fff finds nothing. Of two partitions
  // with the same start, the first wins.
  for (const PartitionRange& r : ranges)
    if (r.start == address) return r;
  return std::nullopt;
}

std::string Oversize::text() const {
  return fmt::format("{} ({} bytes) does not fit partition {} ({} bytes, {}): {} bytes too many", file, size,
                     partition.name, partition.size, range_text(partition.start, partition.size), excess());
}

std::optional<Oversize> oversize(const std::vector<PartitionRange>& ranges, const std::string& file,
                                 std::uint64_t address, std::uint64_t size) {
  const auto partition = partition_at(ranges, address);
  // An exact fit passes: 4096 bytes fit a 4096-byte partition, 4097 are one too many. Past this
  // test excess() is positive.
  if (!partition || size <= partition->size) return std::nullopt;
  return Oversize{file, size, *partition};
}

void refuse_over_kept(const std::string& what, const PartitionRange& own, std::uint64_t at,
                      std::uint64_t length, const std::vector<KeptPartition>& kept) {
  for (const KeptPartition& k : kept) {
    // A partition's own file, or its own erase, is what its line asks for.
    if (k.range.name == own.name && k.range.start == own.start) continue;
    // Ends are exclusive: 0x1000 bytes at 0x4000 do not meet a partition starting at 0x5000, but
    // 0x1001 bytes do.
    if (!k.range.meets(at, length)) continue;
    throw Error(fmt::format("{} {} for partition {} ({}) meets partition {} ({}), which this run keeps ({})",
                            what, range_text(at, length), own.name, range_text(own.start, own.size),
                            k.range.name, range_text(k.range.start, k.range.size), k.kept_by),
                kFaultKind);
  }
}

}  // namespace vrdl::partition_guard

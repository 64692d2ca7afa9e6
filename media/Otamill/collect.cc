#include "Otamill/collect.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "core/large_bytes.h"
#include "core/error.h"

namespace vrdl {

OtaMemberRules default_ota_member_rules() {
  return {
      {"VRDL", {std::nullopt, 1, 2}},
      {"BOOT_PATCH", {"loader.bin", std::nullopt, std::nullopt}},
      {"NAND_ID", {"nor_id.bin", std::nullopt, std::nullopt}},
      {"UPG_FILE", {std::nullopt, 1, std::nullopt}},
  };
}

namespace {

// The case numbers follow the order of CellValue's alternatives, so a change of that order must be
// matched here.
const char* kind_of(const CellValue& v) {
  switch (v.index()) {
    case 0:
      return "no value";
    case 1:
      return "an integer";
    case 2:
      return "a real number";
    case 3:
      return "text";
    default:
      return "a byte block";
  }
}

// Holds the keyword by reference, so it must not outlive the rules it came from; the text is
// formatted only when an error is thrown.
struct RowPlace {
  const std::string& keyword;
  std::size_t row;  // from 1
  std::string text() const { return fmt::format("OTA member table {} row {}", keyword, row); }
};

std::string file_name_of(const CellRow& row, const RowPlace& at) {
  if (row.empty()) throw Error(at.text() + ": the row has no column 0 (file name)", "ValueError");
  if (const auto* s = std::get_if<std::string>(&row[0])) return *s;
  throw Error(fmt::format("{}: column 0 (file name) is {}, not text", at.text(), kind_of(row[0])),
              "ValueError");
}

std::uint32_t column_u32(const CellRow& row, std::optional<int> column, const char* what,
                         const RowPlace& at) {
  if (!column) return 0;
  // A negative column turns into a huge index here and so fails the range check below.
  const auto c = static_cast<std::size_t>(*column);
  if (c >= row.size())
    throw Error(fmt::format("{}: has {} columns, the {} is column {}", at.text(), row.size(), what, c),
                "ValueError");
  // Keeps the low 32 bits of the cell: -1 gives 0xFFFFFFFF.
  if (const auto* n = std::get_if<long long>(&row[c]))
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(*n));
  throw Error(fmt::format("{}: column {} ({}) is {}, not an integer", at.text(), c, what, kind_of(row[c])),
              "ValueError");
}

// The largest length that FileTable lists for `file`; nullopt when it does
// not list it. A file added while preparing has a row of its own.
std::optional<long long> listed_length(FirmwareScript& package, const std::string& file) {
  auto rows = package.ParamParam("FileTable", CellValue(file), 1);
  std::optional<long long> longest;
  if (!rows) return longest;
  for (const CellRow& r : *rows) {
    long long n = 0;
    // A row that is too short or has no integer in column 2 counts as length 0, but the file is
    // still listed.
    if (r.size() > 2)
      if (const auto* v = std::get_if<long long>(&r[2])) n = *v;
    longest = std::max(longest.value_or(0), n);
  }
  return longest;
}

// Every member of `rules` in order: its name, address, attribute and source
// in `m` (data empty), its bytes in the work buffer, given to `take`;
// `before_read` runs before each file is read over the buffer.
template <typename Take, typename BeforeRead>
void for_each_ota_member(FirmwareScript& package, const OtaMemberRules& rules, MutableByteView buffer,
                         Logger& log, Take take, BeforeRead before_read) {
  for (const auto& [keyword, rule] : rules) {
    // QueryAll has reported why already; without rows there is nothing to
    // build from.
    auto rows = package.QueryAll(keyword);
    if (!rows) throw Error(fmt::format("OTA member table {}: the package gives no such table", keyword));
    // A table with no rows adds no members and is not an error.
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const CellRow& row = (*rows)[i];
      const RowPlace at{keyword, i + 1};
      const std::string file = file_name_of(row, at);
      const std::uint32_t address = column_u32(row, rule.address_column, "address", at);
      const std::uint32_t attribute = column_u32(row, rule.attribute_column, "attribute", at);

      // The library reads a file it does not hold as 0 bytes; only the
      // file table tells an empty file from a missing one.
      const auto listed = listed_length(package, file);
      if (!listed)
        throw Error(fmt::format("{}: the package has no inner file \"{}\"", at.text(), printable_bytes(file)),
                    "IOError");
      // Checked before the read, while the buffer still holds the previous file. The member's
      // length comes from the read's own count, not from this listed one.
      if (*listed > static_cast<long long>(buffer.size()))
        throw Error(fmt::format("{}: inner file \"{}\" is {} bytes, more than the {}-byte work buffer",
                                at.text(), printable_bytes(file), *listed, buffer.size()),
                    "ValueError");

      // Must stay directly before the read, which overwrites bytes that a held member may still
      // point to.
      before_read();
      const long long n = package.ReadFWBinFile(file, 0, 4, buffer);
      // A count of 0 passes: a listed empty file becomes a member of length 0.
      if (n < 0)
        throw Error(
            fmt::format("{}: reading inner file \"{}\" gave {} bytes", at.text(), printable_bytes(file), n),
            "IOError");
      log.debug(std::to_string(n));

      OtaMember m;
      m.name = rule.name ? *rule.name : ota_member_name(file);
      m.address = address;
      m.attribute = attribute;
      m.source = file;
      // Copied because `m` is moved into `take` before the log line needs the name.
      const std::string name = m.name;
      take(std::move(m), ByteView(buffer).first(static_cast<std::size_t>(n)));
      log.debug(fmt::sprintf("%s:%x", name, n));
    }
  }
}

}  // namespace

std::vector<OtaMember> collect_ota_members(FirmwareScript& package, const OtaMemberRules& rules,
                                           MutableByteView buffer, Logger& log) {
  std::vector<OtaMember> members;
  for_each_ota_member(package, rules, buffer, log, [&members](OtaMember&& m, ByteView data) {
    reserve_large_bytes(m.data, data.size());
    m.data.assign(data.begin(), data.end());
    members.push_back(std::move(m));
  }, [] {});
  return members;
}

// When a later row throws, the members added before it stay in `arena`.
void collect_ota_members_into(FirmwareScript& package, const OtaMemberRules& rules, MutableByteView buffer,
                              Logger& log, OtaImageArena& arena) {
  for_each_ota_member(
      package, rules, buffer, log, [&arena](OtaMember&& m, ByteView data) { arena.add(m, data); }, [] {});
}

void collect_ota_members_held(FirmwareScript& package, const OtaMemberRules& rules, MutableByteView buffer,
                              Logger& log, OtaImageArena& arena) {
  // At most one file is held at a time. With files A, B and C, A is copied before B is read and B
  // before C; no read follows C, so it stays in the buffer.
  for_each_ota_member(
      package, rules, buffer, log, [&arena](OtaMember&& m, ByteView data) { arena.hold(m, data); },
      [&arena] { arena.copy_held(); });
}

std::optional<std::vector<std::uint64_t>> listed_ota_member_lengths(FirmwareScript& package,
                                                                    const OtaMemberRules& rules) {
  std::vector<std::uint64_t> lengths;
  for (const auto& [keyword, rule] : rules) {
    try {
      // KeyCount throws without a word for a missing table; QueryAll would
      // print the reason that the collect prints anyway.
      if (package.KeyCount(keyword) == 0) continue;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    const auto rows = package.QueryAll(keyword);
    if (!rows) return std::nullopt;
    for (const CellRow& row : *rows) {
      const auto* file = row.empty() ? nullptr : std::get_if<std::string>(&row[0]);
      if (!file) return std::nullopt;
      const auto listed = listed_length(package, *file);
      if (!listed || *listed < 0) return std::nullopt;
      lengths.push_back(static_cast<std::uint64_t>(*listed));
    }
  }
  return lengths;
}

}  // namespace vrdl

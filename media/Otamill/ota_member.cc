/*
 * Derives member names from file names and words the messages about them. Names and sources pass
 * through printable_bytes before they enter a warning, so a stray control byte can't garble it.
 */
#include "Otamill/ota_member.h"

#include <fmt/format.h>

#include <map>

#include "Otamill/st_dir.h"

namespace vrdl {

std::string ota_member_name(std::string_view file_name) {
  // Cuts from the front, which keeps the extension: "firmware_v12.bin" becomes "ware_v12.bin".
  if (file_name.size() > kStDirNameSize) file_name.remove_prefix(file_name.size() - kStDirNameSize);
  return std::string(file_name);
}

std::string printable_bytes(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F)
      out += c;
    else
      out += fmt::format("\\x{:02X}", b);
  }
  return out;
}

namespace {

std::string describe_source(const OtaMember& m) {
  return m.source.empty() ? std::string("the description")
                          : fmt::format("inner file \"{}\"", printable_bytes(m.source));
}

}  // namespace

std::vector<std::string> duplicate_member_warnings(const std::vector<OtaMember>& members) {
  std::vector<std::string> warnings;
  // Stored name -> index of the first member with it.
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Compares what the record will hold, so two longer names that differ only after byte 12 count
    // as equal.
    const std::string stored = members[i].name.substr(0, kStDirNameSize);
    auto [it, fresh] = first.emplace(stored, i);
    // emplace leaves the first entry in place, so later duplicates are all reported against the
    // first: three equal names give the pairs 1-2 and 1-3.
    if (fresh) continue;
    const OtaMember& a = members[it->second];
    const OtaMember& b = members[i];
    warnings.push_back(fmt::format("OTA members {} and {} are both named \"{}\": {} and {}", it->second + 1,
                                   i + 1, printable_bytes(stored), describe_source(a), describe_source(b)));
  }
  return warnings;
}

}  // namespace vrdl

// Collecting the members of an OTA image from a package: each row of the
// keyword tables that the member rules name is one inner file, read through
// the work buffer and copied out as a member.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Otamill/ota_arena.h"
#include "Otamill/ota_member.h"
#include "Vaultkit/firmware_script.h"
#include "core/bytes.h"
#include "logger/logger.h"

namespace vrdl {

// How the rows of one keyword's table become members. Column 0 of a row
// names the inner file.
struct OtaMemberRule {
  std::optional<std::string> name;      // the fixed member name; none: the file name's last 12 characters
  std::optional<int> address_column;    // none: address 0
  std::optional<int> attribute_column;  // none: attribute 0
};
// Rules by keyword, in the order the members are collected.
using OtaMemberRules = std::vector<std::pair<std::string, OtaMemberRule>>;

// VRDL (address and attribute from columns 1 and 2), BOOT_PATCH
// ("loader.bin"), NAND_ID ("nor_id.bin"), UPG_FILE (address from column 1).
OtaMemberRules default_ota_member_rules();

// The members of every keyword of `rules`, in rule order and, within a
// keyword, in the order its table yields its rows. Each file is read with
// ReadFWBinFile(name, 0, 4, buffer); its count is the member's length.
// Debug lines go to `log`. Throws Error, naming the keyword and the row or
// file, when: the package gives no table for a keyword; column 0 is not
// text; a column that the rule reads is missing or not an integer; the file
// is not listed in the package's FileTable; it is larger than `buffer`; the
// read fails.
std::vector<OtaMember> collect_ota_members(FirmwareScript& package, const OtaMemberRules& rules,
                                           MutableByteView buffer, Logger& log);

// The lengths that the package's FileTable lists for the members of every
// keyword of `rules`, in collect order, found without reading a file: a
// member read is never shorter. nullopt when a keyword has no table, a row
// has no text file name, or a file is not listed: the collect then says why.
std::optional<std::vector<std::uint64_t>> listed_ota_member_lengths(FirmwareScript& package,
                                                                    const OtaMemberRules& rules);

// The same members, reads, log lines and failures, but each member's bytes
// go from the work buffer straight into their place in `arena`.
void collect_ota_members_into(FirmwareScript& package, const OtaMemberRules& rules, MutableByteView buffer,
                              Logger& log, OtaImageArena& arena);
// The same again, but each member is held in the work buffer and copied
// into `arena` only when the next file is read: the last member read stays
// held there, so `buffer` must not change until `arena` is done with it.
void collect_ota_members_held(FirmwareScript& package, const OtaMemberRules& rules, MutableByteView buffer,
                              Logger& log, OtaImageArena& arena);

}  // namespace vrdl

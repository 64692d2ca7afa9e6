// Backup and restore of the upgrade settings: copies taken at backup time,
// so a later change of an attribute in place never reaches the backup.
#include <fmt/format.h>

#include "Upgrade/production.h"

namespace vrdl {

namespace {

// Sets `target` when `value` holds its kind.
template <class T>
bool assign(T& target, const UpgradeData& value) {
  // The match is on the exact type the variant holds, with no conversion. On a mismatch the target
  // keeps its old value.
  const T* v = std::get_if<T>(&value);
  if (!v) return false;
  target = *v;
  return true;
}

}  // namespace

// Returns a copy of the named setting, or nullopt for an unknown name. The names here and in
// set_upgrade_data must stay in step: one added only here would be saved but refused on restore.
std::optional<UpgradeData> Production::upgrade_data(const std::string& name) const {
  if (name == "upgrade_baudrate") return UpgradeData(upgrade_baudrate);
  if (name == "sdk_baudrate") return UpgradeData(sdk_baudrate);
  if (name == "chipid_key") return UpgradeData(chipid_key);
  if (name == "rely_ic_type") return UpgradeData(rely_ic_type);
  if (name == "rely_rom_version") return UpgradeData(rely_rom_version);
  if (name == "config_pattern_dict") return UpgradeData(config_pattern_dict);
  if (name == "vrdl_cmd_list") return UpgradeData(vrdl_cmd_list);
  if (name == "vrdls_data") return UpgradeData(vrdls_data);
  if (name == "id_table") return UpgradeData(id_table);
  if (name == "tone_fs_data") return UpgradeData(tone_fs_data);
  return std::nullopt;
}

// False means either an unknown name or a value of another kind; the caller cannot tell which.
bool Production::set_upgrade_data(const std::string& name, const UpgradeData& value) {
  if (name == "upgrade_baudrate") return assign(upgrade_baudrate, value);
  if (name == "sdk_baudrate") return assign(sdk_baudrate, value);
  if (name == "chipid_key") return assign(chipid_key, value);
  if (name == "rely_ic_type") return assign(rely_ic_type, value);
  if (name == "rely_rom_version") return assign(rely_rom_version, value);
  if (name == "config_pattern_dict") return assign(config_pattern_dict, value);
  if (name == "vrdl_cmd_list") return assign(vrdl_cmd_list, value);
  if (name == "vrdls_data") return assign(vrdls_data, value);
  if (name == "id_table") return assign(id_table, value);
  if (name == "tone_fs_data") return assign(tone_fs_data, value);
  return false;
}

bool Production::BackupAllUpgradeData() {
  for (const std::string& data_name : backup_data_cfg_dict) {
    auto data = upgrade_data(data_name);
    if (!data) {
      LOG.warning(fmt::format("BackupAllUpgradeData: {} is no upgrade setting; not saved", data_name));
      continue;
    }
    // A second backup overwrites the first one's value.
    backup_data_dict.insert_or_assign(data_name, std::move(*data));
  }
  return true;
}

bool Production::RestoreAllUpgradeData(const std::optional<UpgradeDataDict>& prv_upgrade_data_dict) {
  if (prv_upgrade_data_dict) {
    // The merge is built in a copy and moved in at the end, so a failed allocation leaves the held
    // backup whole. Passed values win over saved ones and stay in the backup for later restores.
    UpgradeDataDict merged = backup_data_dict;
    for (const auto& [name, value] : *prv_upgrade_data_dict) merged.insert_or_assign(name, value);
    backup_data_dict = std::move(merged);
  }
  for (const auto& [data_name, value] : backup_data_dict) {
    // Names outside the configured set are passed over without a warning, even when the caller
    // supplied them.
    if (!backup_data_cfg_dict.contains(data_name)) continue;
    // One refused value does not stop the rest, and the result is still true.
    if (!set_upgrade_data(data_name, value))
      LOG.warning(fmt::format("RestoreAllUpgradeData: the value for {} is of the wrong kind; not restored",
                              data_name));
  }
  return true;
}

}  // namespace vrdl

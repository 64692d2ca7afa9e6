#include "Otamill/firmware_convert.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <memory>

#include "Imgcraft/setting_text.h"
#include "Otamill/ota_arena.h"
#include "Otamill/ota_image.h"
#include "core/error.h"
#include "core/output_file.h"

namespace vrdl {

namespace {

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += fmt::format("{}'{}'", i ? ", " : "", printable_bytes(items[i]));
  return out + "]";
}

std::string members_text(const OtaImageArena& arena) {
  const std::vector<OtaMember>& members = arena.members();
  std::string out = "[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    const OtaMember& m = members[i];
    out += fmt::format("{}('{}', {} bytes, 0x{:X}, 0x{:X})", i ? ", " : "", printable_bytes(m.name),
                       arena.length_of(i), m.address, m.attribute);
  }
  return out + "]";
}

}  // namespace

FirmwareConvert::FirmwareConvert(std::string fw_path, Logger& log)
    : BaseImgcraft(std::move(fw_path), 0, log) {
  fw_version_dict.clear();
}

bool FirmwareConvert::PreparseFW(const std::string& dll) {
  prepared_ = false;
  InitMaker(dll);
  load_math_lib();
  ParseFW();
  // The OTA image does not use the rebuilt files, but their preparation and
  // its failures belong to the build.
  Prepare_FW_Build();
  version_order_ = package_version_order();
  Update_Fw_Version_Info();
  prepared_ = true;
  return true;
}

// The package's table keeps no order; ota.xml lists the items in the order
// the package's text gives them. Each comma piece parses on its own, so
// parsing the pieces one by one gives the keys in text order.
std::vector<SettingItem> FirmwareConvert::package_version_order() {
  std::vector<SettingItem> order;
  if (KeyCount("FW_VERSION") != 1) return order;
  std::optional<CellValue> v = ParamKey("FW_VERSION", 0);
  const auto* text = v ? std::get_if<std::string>(&*v) : nullptr;
  if (!text) return order;
  const std::string trimmed = trim_setting(*text);
  std::size_t from = 0;
  while (from <= trimmed.size()) {
    std::size_t comma = trimmed.find(',', from);
    if (comma == std::string::npos) comma = trimmed.size();
    for (const auto& [key, value] : parse_setting_dict(std::string_view(trimmed).substr(from, comma - from)))
      if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    from = comma + 1;
  }
  return order;
}

void FirmwareConvert::set_version_item(const std::string& name, const std::string& value) {
  const SettingItem key = name;
  fw_version_dict[key] = value;
  if (std::find(version_order_.begin(), version_order_.end(), key) == version_order_.end())
    version_order_.push_back(key);
}

bool FirmwareConvert::Update_Fw_Version_Info() {
  set_version_item("board_name", fmt::sprintf("%s_%s", board_name, chip_name));
  set_version_item("version_name", source_code_version);
  set_version_item("version_code",
                   version_code && !version_code->empty() ? *version_code : std::string("1.0.0"));
  return true;
}

VersionItems FirmwareConvert::version_items() const {
  VersionItems items;
  for (const SettingItem& key : version_order_) {
    auto it = fw_version_dict.find(key);
    if (it != fw_version_dict.end()) items.emplace_back(it->first, it->second);
  }
  // Items set on the table directly, without a place of their own.
  for (const auto& [key, value] : fw_version_dict)
    if (std::find(version_order_.begin(), version_order_.end(), key) == version_order_.end())
      items.emplace_back(key, value);
  return items;
}

std::vector<OtaMember> FirmwareConvert::Collect_FW_File(const OtaMemberRules& file_item_dict) {
  return collect_ota_members(*this, file_item_dict, file_buffer("Collect_FW_File"), LOG);
}

Bytes FirmwareConvert::Build_OTA_xml(const VersionItems& items,
                                     const std::vector<VersionItems>& partitions_list) {
  return build_ota_xml(items, partitions_list);
}

OtaMemberRules FirmwareConvert::selected_rules() const {
  OtaMemberRules selected;
  for (const auto& entry : fw_file_item_dict)
    if (std::find(ota_file_key_list.begin(), ota_file_key_list.end(), entry.first) != ota_file_key_list.end())
      selected.push_back(entry);
  return selected;
}

std::optional<std::uint64_t> FirmwareConvert::ota_length_at_least() {
  if (!prepared_) return std::nullopt;
  auto lengths = listed_ota_member_lengths(*this, selected_rules());
  if (!lengths) return std::nullopt;
  lengths->push_back(0);  // the description
  try {
    return plan_ota_image(*lengths).length;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

OtaLayout FirmwareConvert::assemble_ota(OtaImageArena& arena, Bytes& xml, bool hold_members) {
  if (!prepared_) throw Error("BuildOTA: the package is not prepared (PreparseFW comes first)");
  LOG.debug(quoted_list(ota_file_key_list));

  const OtaMemberRules selected = selected_rules();
  std::vector<std::string> selected_keys;
  for (const auto& entry : selected) selected_keys.push_back(entry.first);
  LOG.debug(quoted_list(selected_keys));

  // The members go from the work buffer straight into their place in the
  // image: the same reads and checks as Collect_FW_File, without a copy of
  // each member of its own. For a file, the last one read is not copied at
  // all but written from the buffer.
  if (hold_members)
    collect_ota_members_held(*this, selected, file_buffer("Collect_FW_File"), LOG, arena);
  else
    collect_ota_members_into(*this, selected, file_buffer("Collect_FW_File"), LOG, arena);

  const std::vector<VersionItems> partitions;
  xml = Build_OTA_xml(version_items(), partitions);
  LOG.debug("[]");
  LOG.debug(std::string(xml.begin(), xml.end()));
  OtaMember description;
  description.name = xml_file_name;
  if (hold_members)
    arena.hold(description, xml);
  else
    arena.add(description, xml);
  LOG.debug(members_text(arena));
  // Kept as the package has them (a device may rely on it), but an operator
  // should know that the device sees two members of one name.
  for (const std::string& w : duplicate_member_warnings(arena.members())) LOG.warning(w);

  const OtaLayout layout = arena.seal(ota_head_checksum(rely_ic_type, rely_rom_version));
  LOG.debug(std::to_string(layout.length));
  LOG.debug(std::to_string(layout.records));
  LOG.debug(fmt::format("0x{:08X}", get_le32(arena.head_area().data() + 24)));
  return layout;
}

Bytes FirmwareConvert::BuildOTA(const std::optional<std::string>& fsave) {
  OtaImageArena arena;
  Bytes xml;
  assemble_ota(arena, xml, /*hold_members=*/false);
  Bytes image = arena.take_image();
  if (fsave) {
    RunFiles run;
    register_inputs(run);
    write_output(run, "output file", *fsave, image);
  }
  return image;
}

void FirmwareConvert::SaveOTA(const std::string& fsave) {
  OtaImageArena arena;
  Bytes xml;
  assemble_ota(arena, xml, /*hold_members=*/true);
  RunFiles run;
  register_inputs(run);
  const std::vector<ByteView> pieces = arena.pieces();
  write_output(run, "output file", fsave, pieces);
}

int Build_OTAFile(const std::string& script_dll, const std::string& fw, const std::string& ota_file,
                  const std::string& log_file, std::string* failure_reason) {
  const auto failed = [failure_reason](const std::string& reason) {
    if (failure_reason) *failure_reason = reason;
    return -1;
  };
  std::unique_ptr<Logger> log;
  try {
    log = std::make_unique<Logger>(log_file);
  } catch (const std::exception& e) {
    // The log file cannot be opened: the failure still reaches the operator.
    Logger console;
    console.error(fmt::sprintf("OTA file build fail: %s", e.what()));
    return failed(e.what());
  }
  log->debug("start");
  try {
    FirmwareConvert convert(fw, *log);
    convert.PreparseFW(script_dll);
    if (!convert.ota_bin_output) {
      // Not a failure of the build: nothing is logged, and the caller learns why.
      return failed("the package does not allow OTA file output (OTA_SUPPORT or OTA_BIN_OUTPUT is NO)");
    }
    convert.SaveOTA(ota_file);
    return 0;
  } catch (const std::exception& e) {
    log->error(fmt::sprintf("OTA file build fail: %s", e.what()));
    return failed(e.what());
  }
}

}  // namespace vrdl

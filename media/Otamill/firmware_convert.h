// FirmwareConvert: the firmware object that turns a package into an OTA
// image. It prepares the package as the upgrade flow does, then reads the
// member files straight from the package (not the rebuilt ones), writes
// ota.xml from the package's version items, and lays everything out in one
// buffer. The card producer derives from it and uses the constructor,
// PreparseFW and BuildOTA without a file.
//
// Order of use: construct, PreparseFW once, then BuildOTA as often as
// wanted (each call gives the same image); the object closes when it is
// destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Imgcraft/base_imgcraft.h"
#include "Otamill/collect.h"
#include "Otamill/ota_arena.h"
#include "Otamill/ota_member.h"
#include "Otamill/ota_xml.h"
#include "core/bytes.h"
#include "logger/logger.h"

namespace vrdl {

class FirmwareConvert : public BaseImgcraft {
 public:
  // The firmware object on package `fw` for device index 0; `log` must
  // outlive the object. Opens and loads nothing.
  FirmwareConvert(std::string fw, Logger& log);

  // InitMaker(dll), load_math_lib, ParseFW, Prepare_FW_Build,
  // Update_Fw_Version_Info. Returns true; every failure passes on, and the
  // object is then not prepared.
  virtual bool PreparseFW(const std::string& dll);

  // Sets the items board_name ("<board_name>_<chip_name>"), version_name
  // (source_code_version) and version_code (version_code when non-empty,
  // else "1.0.0") of fw_version_dict; an item that exists keeps its place.
  // Returns true.
  virtual bool Update_Fw_Version_Info();

  // The members that the rules give (see collect_ota_members), read through
  // `buffer`, each copied out as a member of its own. Throws before ParseFW
  // (no buffer) and on every failure there. BuildOTA reads the same members
  // the same way but copies each straight into its place in the image.
  virtual std::vector<OtaMember> Collect_FW_File(const OtaMemberRules& file_item_dict);

  // The ota.xml bytes for these items (see build_ota_xml).
  virtual Bytes Build_OTA_xml(const VersionItems& fw_version_dict,
                              const std::vector<VersionItems>& partitions_list);

  // The OTA image of the package: the members of the keywords that
  // ota_file_key_list names, in the order of fw_file_item_dict, then
  // ota.xml. With `fsave`, the image is also written to that file, all or
  // nothing (never over the package itself). Changes no attribute; the work
  // buffer holds the last member read afterwards. Throws Error when the
  // object is not prepared and on every failure of collecting, laying out
  // or writing; a failed call leaves `fsave` as it was.
  virtual Bytes BuildOTA(const std::optional<std::string>& fsave = std::nullopt);

  // BuildOTA(fsave) without the whole image in memory: the same reads,
  // checks, log lines, failures and file, but the file is written from its
  // pieces, the last member read straight from the work buffer (never
  // copied) and the description from its own bytes. What Build_OTAFile
  // uses.
  void SaveOTA(const std::string& fsave);

  // The least length that BuildOTA's image can have, from the lengths the
  // package lists for its members (and an empty description), found without
  // reading them: to refuse an image too big for its place before it is
  // built. nullopt when the object is not prepared or the lengths cannot be
  // told (BuildOTA then says why).
  std::optional<std::uint64_t> ota_length_at_least();

  // fw_version_dict as ota.xml lists it: the package's FW_VERSION items in
  // the order of their first appearance in its text, then the items added
  // later in the order they were added.
  VersionItems version_items() const;

  // ---- Attributes that the constructor sets after BaseImgcraft's
  OtaMemberRules fw_file_item_dict = default_ota_member_rules();
  std::vector<std::string> ota_file_key_list{"VRDL", "BOOT_PATCH", "NAND_ID", "UPG_FILE"};
  std::string board_name = "quib";
  std::string source_code_version = "1.0.0";
  std::string xml_file_name = "ota.xml";

 private:
  // The image of BuildOTA in `arena`, sealed; the description's bytes in
  // `xml`. `hold_members`: the last member read and the description stay
  // where they are (see collect_ota_members_held).
  OtaLayout assemble_ota(OtaImageArena& arena, Bytes& xml, bool hold_members);
  // The rules of fw_file_item_dict whose keyword ota_file_key_list names.
  OtaMemberRules selected_rules() const;
  void set_version_item(const std::string& name, const std::string& value);
  std::vector<SettingItem> package_version_order();

  std::vector<SettingItem> version_order_;
  bool prepared_ = false;
};

// The host's entry: writes the OTA file `ota_file` of package `fw` with the
// firmware-script library `script_dll`. Returns 0 when the file is written,
// -1 on any failure, with the error line "OTA file build fail: <reason>".
// A package that does not allow OTA output gives -1 with nothing logged and
// no file written. `failure_reason`, when given, receives the reason of any
// -1, logged or not. `log_file` empty: the log goes to the console only.
// Never leaves a partial `ota_file`; never throws.
int Build_OTAFile(const std::string& script_dll, const std::string& fw, const std::string& ota_file,
                  const std::string& log_file = "", std::string* failure_reason = nullptr);

}  // namespace vrdl

// The firmware object's rebuild pipeline (version record, system image with
// its SDFS image, tone SDFS) and the processing of partition data.
#include <fmt/format.h>
#include <fmt/printf.h>

#include "Imgcraft/base_imgcraft.h"
#include "Imgcraft/partition_data.h"
#include "Imgcraft/sdfs_image.h"
#include "Imgcraft/setting_text.h"
#include "Imgcraft/version_record.h"
#include "core/error.h"
#include "core/int_literal.h"
#include "core/large_bytes.h"

namespace vrdl {

namespace {

constexpr std::size_t kBootUnit = 512;
// Stands in for the partition size when the package has no fw0_param record.
constexpr long long kDefaultParamPartitionSize = 4096;
// The smallest parameter file that holds a version record: the record and
// the 384 bytes before it.
constexpr std::size_t kMinParamFile = 512;

// How a rebuilt file's record states its room in the partition.
std::string room_text(long long free_size) {
  return free_size >= 0 ? fmt::format("{} bytes free", free_size)
                        : fmt::format("{} bytes over its partition", -free_size);
}

// Gives at least one item, even for empty text, so callers may read item 0 unchecked. Empty pieces
// keep their place: "a,,b" gives three items, the middle one empty.
std::vector<std::string> split_items(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    items.push_back(trim_setting(
        std::string_view(text).substr(start, comma == std::string::npos ? comma : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// A missing field and an empty one look alike to the caller; partition_size searches the record
// itself because it must tell them apart.
std::string field(const PartitionRecord& info, const std::string& name) {
  const auto it = info.find(name);
  return it == info.end() ? std::string() : it->second;
}

// How a partition is named in messages: its name, else its file.
std::string partition_label(const PartitionRecord& info) {
  if (auto n = field(info, "name"); !n.empty()) return n;
  return field(info, "file_name");
}

// The partition's size: an integer text from 0 to 2^32 - 1 (storage
// offsets are 32-bit), else an Error naming the partition.
long long partition_size(const PartitionRecord& info) {
  const auto it = info.find("size");
  if (it == info.end())
    throw Error(fmt::format("partition {} has no size", partition_label(info)), "ValueError");
  // Text that does not parse is an Error here, while processed() merely skips its warning for the
  // same text.
  const auto size = parse_int_literal(it->second);
  if (!size)
    throw Error(fmt::format("partition {}: size '{}' is no integer", partition_label(info), it->second),
                "ValueError");
  if (*size < 0 || *size > 0xFFFFFFFFLL)
    throw Error(
        fmt::format("partition {}: size {} is outside 0 to 0xFFFFFFFF", partition_label(info), it->second),
        "ValueError");
  return *size;
}

// The items of a keyword's single row (SYS_SDFS, TONE_SDFS); none when the
// table does not hold exactly one row.
std::optional<std::vector<std::string>> single_row_items(FirmwareScript& db, const std::string& keyword) {
  // Several rows count as none, so the caller falls back to its preset file name instead of
  // picking one of them.
  if (db.KeyCount(keyword) != 1) return std::nullopt;
  const auto cell = db.ParamKey(keyword, 0);
  const auto* text = cell ? std::get_if<std::string>(&*cell) : nullptr;
  // A null cell ends here as well as a number: a row that exists must hold text.
  if (!text)
    throw Error(fmt::format("{}: the row's column 0 is not a list of file names", keyword), "ValueError");
  return split_items(*text);
}

}  // namespace

// Each step stores its result in prebuild_filedata_dict. The return values are dropped, so a step
// with nothing to do passes quietly, while an Error from one keeps the later ones from running.
void BaseImgcraft::Update_FWData() {
  generate_firmware_version();
  Rebuild_FW();
  Rebuild_ToneSdfs();
}

long long BaseImgcraft::_version_code_convert(const std::optional<std::string>& version_str) {
  const VersionNumber n = version_number_of(version_str);
  if (n.wrapped)
    LOG.warning(fmt::sprintf("Version text %s exceeds 32 bits; its number is kept modulo 2^32: %u",
                             *version_str, n.value));
  return n.value;
}

bool BaseImgcraft::generate_firmware_version() {
  if (!version_code) return false;
  version_number = _version_code_convert(version_code);

  long long size = kDefaultParamPartitionSize;
  const PartitionRecord& info = _get_partition_info("name", "fw0_param");
  if (!info.empty()) {
    const auto it = info.find("file_name");
    if (it == info.end()) throw Error("partition fw0_param has no file_name", "ValueError");
    param_file_name = it->second;
    size = partition_size(info);
  }

  Bytes file_data = GetFWFile(param_file_name);
  const long long file_size = static_cast<long long>(file_data.size());
  const long long free_size = size - file_size;
  if (file_data.size() < kMinParamFile) {
    LOG.warning(fmt::sprintf("Size of file %s(%d) is too small", param_file_name, file_size));
    return false;
  }
  const MutableByteView record =
      MutableByteView(file_data).subspan(file_data.size() - SIZEOF_FIRMWARE_VERSION);
  FIRMWARE_VERSION fw_ver = FIRMWARE_VERSION::decode(record);
  if (fw_ver.magic != kFirmwareVersionMagic) return false;
  fw_ver.version_code = static_cast<std::uint32_t>(version_number);
  fw_ver.checksum = fw_ver.crc();
  fw_ver.encode(record);

  // An oversize parameter file is kept, so that the size check can report
  // it; the upgrade refuses to write an entry without free bytes.
  if (free_size < 0) LOG.error(fmt::sprintf("%s TOO BIG(exceed %d Bytes)", param_file_name, -free_size));
  LOG.info(fmt::format("Rebuilt {}: version record {} at {}, {}", param_file_name, version_number,
                       file_data.size() - SIZEOF_FIRMWARE_VERSION, room_text(free_size)));
  prebuild_filedata_dict[param_file_name] = PrebuildFile{std::move(file_data), free_size};
  return true;
}

const Bytes* BaseImgcraft::Rebuild_FW() {
  std::string sys_file_name = system_file_name;
  std::string sdfs_file_name;
  Bytes sys_sdfs_data;
  if (const auto items = single_row_items(*this, "SYS_SDFS")) {
    sdfs_file_name = (*items)[0];
    if (items->size() >= 2) sys_file_name = (*items)[1];
    if (!sdfs_file_name.empty()) sys_sdfs_data = GetFWFile(sdfs_file_name);
  }

  const PartitionRecord& info = _get_partition_info("file_name", sys_file_name);
  if (info.empty()) return nullptr;
  Bytes fw_data = GetFWFile(sys_file_name);
  if (fw_data.empty()) return nullptr;

  std::vector<file_info_list> sd_file_list = CollectCfgfile("SYS_SDFS");
  for (auto& m : CollectTempfiles("KSDFS_FILE_KEY")) sd_file_list.push_back(std::move(m));
  const std::string image_name = sdfs_file_name.empty() ? "the system SDFS image" : sdfs_file_name;
  std::optional<Bytes> sdfs;
  try {
    if (!sys_sdfs_data.empty())
      sdfs = SdfsAppend(std::move(sys_sdfs_data), sd_file_list);
    else
      sdfs = BuildSdfs(sd_file_list);
  } catch (const Error& e) {
    throw Error(fmt::format("{}: {}", image_name, e.what()), e.kind());
  }

  const long long size = partition_size(info);
  const std::size_t image_size = fw_data.size();
  if (sdfs && !sdfs->empty()) {
    // Room for exactly the joined image: growing by the vector's own rule
    // would ask for twice the image.
    reserve_large_bytes(fw_data, fw_data.size() + sdfs->size());
    fw_data.insert(fw_data.end(), sdfs->begin(), sdfs->end());
  }
  const long long free_size = size - static_cast<long long>(fw_data.size());
  if (free_size < 0 && !keep_oversize_images) {
    LOG.error(fmt::sprintf("%s TOO BIG(exceed %d Bytes)", sys_file_name, -free_size));
    throw Error("FW TOO BIG");
  }
  LOG.info(fmt::format("Rebuilt {}: system image of {} bytes, SDFS image {} of {} bytes, {}", sys_file_name,
                       image_size, image_name, fw_data.size() - image_size, room_text(free_size)));
  PrebuildFile& entry = prebuild_filedata_dict[sys_file_name];
  entry = PrebuildFile{std::move(fw_data), free_size};
  return &entry.data;
}

const Bytes* BaseImgcraft::Rebuild_ToneSdfs() {
  std::string sdfs_file_name = tone_file_name;
  if (const auto items = single_row_items(*this, "TONE_SDFS")) sdfs_file_name = (*items)[0];

  const PartitionRecord& info = _get_partition_info("file_name", sdfs_file_name);
  if (info.empty()) return nullptr;
  Bytes sdfs_data = GetFWFile(sdfs_file_name);

  std::vector<file_info_list> sd_file_list = CollectCfgfile("TONE_SDFS");
  for (auto& m : CollectTempfiles("TONE_FILE_KEY")) sd_file_list.push_back(std::move(m));
  std::optional<Bytes> sdfs;
  try {
    if (!sdfs_data.empty())
      sdfs = SdfsAppend(std::move(sdfs_data), sd_file_list);
    else
      sdfs = BuildSdfs(sd_file_list);
  } catch (const Error& e) {
    throw Error(fmt::format("{}: {}", sdfs_file_name, e.what()), e.kind());
  }
  if (!sdfs || sdfs->empty()) return nullptr;

  const long long free_size = partition_size(info) - static_cast<long long>(sdfs->size());
  if (free_size < 0 && !keep_oversize_images) {
    LOG.error(fmt::sprintf("%s TOO BIG(exceed %d Bytes)", sdfs_file_name, -free_size));
    throw Error("FW TOO BIG");
  }
  LOG.info(fmt::format("Rebuilt {}: tone SDFS image of {} bytes, {}", sdfs_file_name, sdfs->size(),
                       room_text(free_size)));
  PrebuildFile& entry = prebuild_filedata_dict[sdfs_file_name];
  entry = PrebuildFile{std::move(*sdfs), free_size};
  return &entry.data;
}

namespace {

// How one partition's data is treated before it is sent; unit is the number of data bytes per CRC,
// without the CRC itself.
struct Processing {
  bool crc = false;
  bool encrypt = false;
  std::size_t unit = 0;
};

Processing processing_of(const PartitionRecord& info, int crc_unit_size) {
  Processing p;
  // Only the exact text "true" switches a step on; "True", "1" or a missing field leaves it off.
  p.crc = field(info, "enable_crc") == "true";
  p.encrypt = field(info, "enable_encryption") == "true";
  // BOOT partitions use 512-byte units whatever crc_unit_size says. With CRCs, 4096 bytes then
  // make 8 units of 514, or 4112 bytes to send.
  p.unit = field(info, "type") == "BOOT" ? kBootUnit : static_cast<std::size_t>(crc_unit_size);
  return p;
}

// Runs `process`, naming the file in its errors, and warns when the result
// exceeds the partition: the rebuild tests a partition's size against the
// data before CRC insertion, so what is sent may still be larger.
template <typename Process>
Bytes processed(Logger& log, const std::string& file_name, const PartitionRecord& info, Process process) {
  Bytes sent;
  try {
    sent = process();
  } catch (const Error& e) {
    throw Error(fmt::format("{}: {}", file_name, e.what()), e.kind());
  }
  if (const auto it = info.find("size"); it != info.end()) {
    // A missing or unreadable size just means no warning, and an oversize result is still
    // returned: this check reports and never refuses.
    if (const auto size = parse_int_literal(it->second); size && static_cast<long long>(sent.size()) > *size)
      log.warning(fmt::format("{}: {} bytes to send exceed the {} bytes of partition {}", file_name,
                              sent.size(), *size, partition_label(info)));
  }
  return sent;
}

}  // namespace

// Looks up how the file's partition wants its data and applies it. Data without a partition
// record, or with neither step enabled, is moved out unchanged.
Bytes BaseImgcraft::Amend_FW_Data(const std::string& fw_file_name, Bytes&& fw_data) {
  const PartitionRecord& info = _get_partition_info("file_name", fw_file_name);
  const Processing how = processing_of(info, crc_unit_size);
  if (info.empty() || (!how.crc && !how.encrypt)) return std::move(fw_data);
  // The data is moved only when processed() calls the lambda, inside its try block, so processing
  // errors gain the file's name.
  return processed(LOG, fw_file_name, info,
                   [&] { return DataProcess(std::move(fw_data), how.unit, how.crc, how.encrypt); });
}

Bytes BaseImgcraft::Amend_FW_Data(const std::string& fw_file_name, ByteView fw_data) {
  const PartitionRecord& info = _get_partition_info("file_name", fw_file_name);
  const Processing how = processing_of(info, crc_unit_size);
  // The caller keeps its bytes, so even unprocessed data is returned as a copy.
  if (info.empty() || (!how.crc && !how.encrypt)) return large_copy(fw_data);
  return processed(LOG, fw_file_name, info,
                   [&] { return DataProcess(fw_data, how.unit, how.crc, how.encrypt); });
}

// Throws unless everything that processing needs is there: the math library in both cases, and the
// parts of the key only for scrambling. CRC insertion alone therefore works before
// Prepare_FW_Build.
void BaseImgcraft::check_data_processing(bool encrypt_flag) const {
  if (encrypt_flag) {
    // The key's parts come from the package and its embedded firmware; data
    // scrambled with a part missing cannot be read by the device.
    if (!identity_read_)
      throw Error("cannot scramble before Prepare_FW_Build has read the chip identity", "ValueError");
    // Only the low 24 bits are tested: 0x01000000 counts as having no chip ids, 0x00000001 as
    // having some.
    if (!chipid_key || (*chipid_key & 0xFFFFFF) == 0)
      throw Error("cannot scramble: the package gives no chip ids in an embedded firmware (EFW)",
                  "ValueError");
    if (!package_id_dict.count(chip_name))
      throw Error(fmt::format("cannot scramble: the package gives no package id for its chip {}", chip_name),
                  "ValueError");
  }
  if (!numassist || !numassist->loaded())
    throw Error("cannot process partition data without the math library (ParseFW first)", "ValueError");
}

Bytes BaseImgcraft::DataProcess(Bytes&& data, std::size_t process_byte_unit, bool crc_flag,
                                bool encrypt_flag) {
  // This return comes before the checks, so unprocessed data needs neither the key nor the math
  // library.
  if (!crc_flag && !encrypt_flag) return std::move(data);
  check_data_processing(encrypt_flag);
  return process_partition_data(*numassist, std::move(data), process_byte_unit, crc_flag, encrypt_flag,
                                encryption_key);
}

Bytes BaseImgcraft::DataProcess(ByteView data, std::size_t process_byte_unit, bool crc_flag,
                                bool encrypt_flag) {
  if (!crc_flag && !encrypt_flag) return large_copy(data);
  check_data_processing(encrypt_flag);
  return process_partition_data(*numassist, data, process_byte_unit, crc_flag, encrypt_flag, encryption_key);
}

int BaseImgcraft::system_disk_size_check() { return 0; }

int BaseImgcraft::fw_disk_size_check(long long nor_size) {
  (void)nor_size;
  return 0;
}

}  // namespace vrdl

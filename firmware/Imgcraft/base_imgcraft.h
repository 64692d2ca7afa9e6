// BaseImgcraft: the firmware object. One object per firmware package and
// device run: it opens the package through FirmwareScript, carries the
// package's settings as attributes, owns the 16 MiB buffer through which every
// inner file is read and its own math object, and rebuilds what is written to
// the device. The upgrade flow, the OTA builder and the card producer derive
// from it; every operation is virtual, so a call that the object makes on
// itself reaches the subclass's version.
//
// Order of use: construct, InitMaker, ParseFW, Prepare_FW_Build, the entry's
// own work, close. One object is used by one thread at a time; only SHOW may
// be called from a second thread (the upgrade's status thread) while the
// first one works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Checkmill/numassist.h"
#include "Imgcraft/file_search.h"
#include "Imgcraft/segment_codec.h"
#include "Imgcraft/setting_text.h"
#include "Vaultkit/cell_value.h"
#include "Vaultkit/firmware_script.h"
#include "core/bytes.h"
#include "core/clock.h"
#include "logger/logger.h"

namespace vrdl {

// Size in bytes of the object's file buffer: the largest inner file it reads.
inline constexpr std::size_t CN_PAKET_SIZE = 16777216;
// Size in bytes of a version record.
inline constexpr std::size_t SIZEOF_FIRMWARE_VERSION = 128;

// Message levels that SHOW passes on to the host.
inline constexpr int MSG_MSGBOX = 0;
inline constexpr int MSG_LOG = 1;
inline constexpr int MSG_STATUS = 2;
inline constexpr int MSG_ERROR = 3;
inline constexpr int MSG_PROGRESS = 4;

// The package id of the chip KMV4410, the one entry that package_id_dict
// starts with; it becomes the top byte of the scrambler key of that chip's
// packages.
inline constexpr int kKMV4410PackageId = 0x5C;

// The smallest multiple of the unit `y` not less than `x`: (x + y - 1) / y * y.
// `y` must be 1 or more; 0 throws Error("ValueError").
std::size_t AlignSize(std::size_t x, std::size_t y);

// A file read from the package's folder: its base name, its bytes
// zero-padded to a unit, and its length without the padding.
struct file_info_list {
  std::string name;
  Bytes data;
  std::size_t length = 0;
};

// What GetFilePara found: the inner file's bytes (none when the row's first
// column is not text or there is no row) and the keyword's first row.
struct FileParaResult {
  std::optional<Bytes> data;
  std::optional<CellRow> row;
};

// One partition of the firmware description: field name to stripped text.
using PartitionRecord = std::map<std::string, std::string>;
// A value of the parsed firmware description: a text, the storage size, or
// the partition list.
using DescriptionValue = std::variant<std::string, long long, std::vector<PartitionRecord>>;
using DescriptionTable = std::map<std::string, DescriptionValue>;

// A rebuilt file: its data and the free bytes of its partition (partition
// size minus data length).
struct PrebuildFile {
  Bytes data;
  long long free_bytes = 0;
};

// Layout of one configuration item: (id, offset, length).
struct ConfigPatternEntry {
  long long id = 0;
  long long offset = 0;
  long long length = 0;
};

class BaseImgcraft : public FirmwareScript {
 public:
  // `fw`: path of the package (not examined here); `log` must outlive the
  // object. Opens and loads nothing; temp_folder is the folder of the
  // absolute `fw`, taken against the current folder now.
  BaseImgcraft(std::string fw, int device_index, Logger& log);
  // Runs BaseImgcraft::close; never throws. A subclass that replaces close
  // calls its own from its destructor.
  ~BaseImgcraft() override;

  // ---- Creation, reporting and close
  //
  // Remembers `script_dll` in lib_script (also when a library is loaded
  // already) and loads the firmware-script library once. Returns true;
  // throws the failure of Load_Lib.
  virtual bool InitMaker(const std::string& script_dll);
  // Passes `log` to the host through the library's Py_ShowMessage when the
  // library is loaded, and always writes it to LOG at debug level. Safe to
  // call from two threads at once (both destinations are).
  virtual void SHOW(int level, const std::string& log);
  // With an empty `error`: returns `ret`, nothing else. Otherwise shows
  // `error` at MSG_LOG, again at MSG_STATUS when `show`, and throws
  // Error(error); `ret` then identifies the report for a subclass.
  virtual int EXCEPT(int ret, bool show, const std::string& error);
  // Once per object: makes the math object, loads the math library from the
  // folder of lib_script and binds compress_entry / decompress_entry to
  // lib_entry1_c / lib_entry1_d. Returns at once when the math object exists
  // (also after its library failed to load: the codecs then stay unset).
  // Throws, making nothing, when lib_script is unset (InitMaker first);
  // passes on "DLL OPEN FALID" when the math library is missing.
  virtual void load_math_lib();
  // The close: releases the package and the buffers and logs the run's
  // duration. Only the first call does anything.
  virtual void close();

  // ---- Package preparation, first steps
  //
  // Opens the package, makes a new zero-filled buffer, loads the math
  // library and reads the settings; the later steps read the configuration
  // items and the description. Returns true; every failure passes on.
  virtual bool ParseFW();

  // ---- Package file access and file search
  //
  // The file of the folder at `file_name`, padded with zero bytes to a
  // multiple of `data_align_size` (1 or more). none for a path that names no
  // file, a folder or an empty file; a read failure throws Error("IOError").
  virtual std::optional<file_info_list> GetTempData(const std::string& file_name, std::size_t data_align_size);
  // Every file under temp_folder that a pattern matches, in search order
  // (see search_files); a file matched by two patterns comes twice.
  virtual std::vector<std::string> SearchTempFile(const std::vector<std::string>& file_ext_list);
  // The first row of the keyword's table and, when its first column is
  // text, the inner file of that name. (none, none) with a debug line when
  // the table is empty; a keyword without a table throws the database's
  // error.
  virtual FileParaResult GetFilePara(const std::string& key);
  // The inner file `file_name`, as many bytes as the package read gives.
  // Throws when no buffer is held (before ParseFW, after close) and when the
  // file is larger than the buffer.
  virtual Bytes GetFile(const std::string& file_name);
  // As GetFile for a database value: none when it is not text.
  std::optional<Bytes> GetFile(const CellValue& file_name);
  // A file of the package's folder whose name matches `file_name` as a
  // pattern (first in the walk, not empty), else the inner file.
  virtual Bytes GetFWFile(const std::string& file_name);

  // ---- Package settings
  //
  // Reads the nine setting keywords into attributes (each only when its
  // table holds exactly one row). A keyword without a table, a value of the
  // wrong kind or a bad number throws; settings read before stay set.
  virtual void GetFWConfiguration();
  // The deflate segment codec: one zlib stream of src_buf at the default
  // level into dst_buf. 0 with *dst_len_p set to the stream's length; 1,
  // with the destination untouched, when it exceeds the capacity *dst_len_p
  // or the arguments are bad.
  virtual int zlib_compress(std::uint8_t* dst_buf, std::uint32_t* dst_len_p, const std::uint8_t* src_buf,
                            int src_data_size);
  // compress_unit as a segment size: 1 to CN_PAKET_SIZE bytes, else an
  // Error naming FW_COMPRESS.
  std::size_t checked_compress_unit() const;

  // ---- Configuration items (config_items.cc)

  // ---- Firmware description, partitions, chip identity (fw_description.cc, chip_identity.cc)

  // ---- SDFS images (sdfs.cc)

  // ---- Partition data, rebuild pipeline, version record (rebuild.cc)

  // ---- Segment compression, recovery image (recovery.cc)

  // ---- Package preparation (prepare.cc)

  // ---- Attributes, in the order in which the constructor sets them
  std::string fw;
  int device_index;
  Logger& LOG;
  bool fwu_encrypt = true;
  bool fw_upgrade_debug = false;
  bool ota_support = true;
  bool ota_bin_output = true;
  bool boot_upgrade_support = true;
  std::optional<std::string> lib_script;
  std::unique_ptr<Numassist> numassist;
  std::string temp_folder;
  int crc_unit_size = 32;
  int cache_access_align = 4096;
  CellValue upgrade_baudrate = 1000000LL;  // as the package stores it
  long long sdk_baudrate = 3000000;
  std::optional<Bytes> buffer;             // CN_PAKET_SIZE bytes from ParseFW to close
  Bytes temp_buffer = Bytes(64, 0);
  Clock::time_point timer_start;           // the process clock at construction
  int lfi_cap = 0;
  int tone_cap = 0;
  int disk_config_type = 0;
  long long nor_disk_bytes = 1048576;
  std::optional<Bytes> lfi_buf;
  std::string chip_name = "RTQ";
  std::optional<long long> chipid_key;
  int support_package_id = 0;
  std::uint32_t encryption_key = 0;        // never logged, shown or stored
  std::optional<Bytes> spp_uuid;
  std::optional<std::string> version_code;
  long long version_number = 65536;
  bool keep_factory_data = true;
  bool keep_user_data = false;
  bool erase_entire_storage = false;
  bool usb_vrdl_protocol_switch = false;
  std::map<std::string, int> package_id_dict{{"KMV4410", kKMV4410PackageId}};
  std::optional<long long> rely_ic_type;
  std::optional<long long> rely_rom_version;
  std::map<std::string, ConfigPatternEntry> config_pattern_dict;
  CellValue compress_unit = 16384LL;       // as stored; read it with checked_compress_unit
  CellValue compress_reserved_size = 0LL;  // as stored
  SegmentCodec compress_entry;             // unbound until load_math_lib
  SegmentCodec decompress_entry;           // unbound until load_math_lib; none when not verified
  double fw_compress_ratio = 1;
  std::optional<DescriptionTable> fw_xml_info_dict;
  std::map<std::string, PrebuildFile> prebuild_filedata_dict;
  std::string system_file_name = "app.bin";
  std::string tone_file_name = "sdfs.bin";
  std::string param_file_name = "param.bin";
  SettingDict fw_version_dict;
  SettingList ota_file_name_list;

 protected:
  // The held file buffer; throws an Error naming `what` when there is none
  // (before ParseFW, after close).
  Bytes& file_buffer(const std::string& what);
  // The inner file `file_name` read whole through the buffer. Throws when
  // the file does not fit the buffer.
  Bytes read_inner_file(const std::string& file_name);

 private:
  // Text operations of the settings (setting_text.h holds the parsers).
  SettingDict dict_string_parse(const std::string& cfg_string);
  SettingList list_string_parse(const std::string& cfg_string);

  bool closed_ = false;
};

}  // namespace vrdl

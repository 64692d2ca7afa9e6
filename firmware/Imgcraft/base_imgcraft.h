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
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Checkmill/numassist.h"
#include "Imgcraft/file_buffer.h"
#include "Imgcraft/file_search.h"
#include "Imgcraft/item_file.h"
#include "Imgcraft/segment_codec.h"
#include "Imgcraft/setting_text.h"
#include "Vaultkit/cell_value.h"
#include "Vaultkit/firmware_script.h"
#include "core/bytes.h"
#include "core/clock.h"
#include "logger/logger.h"

namespace vrdl {

class RunFiles;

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
  // ---- Keyword queries
  //
  // FirmwareScript's, but a keyword whose table the package lacks is an
  // Error (kind "DatabaseError") that names the keyword as the package's
  // author writes it: "the package has no keyword X: a package must hold
  // this keyword, as an empty table when it has no value for it".
  long long KeyCount(const std::string& keyword) override;
  std::optional<CellValue> ParamKey(const std::string& keyword, int index) override;
  std::optional<CellRow> ParamAll(const std::string& keyword) override;
  std::optional<CellRows> ParamParam(const std::string& keyword, const CellValue& ref_val, int ref_index) override;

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
  Bytes GetFile(const char* file_name) { return GetFile(std::string(file_name)); }
  // A file of the package's folder whose name matches `file_name` as a
  // pattern (first in the walk, not empty), else the inner file.
  virtual Bytes GetFWFile(const std::string& file_name);
  // Tells the operator that the file at `path` (below temp_folder) is used
  // in place of the package's file `name` (`added` false) or joins an image
  // as `name` (`added` true): a warning record and a console line (SHOW at
  // MSG_ERROR, which every host shows as a line of its own), once per path
  // for the object's life. A file dropped beside a package changes what a
  // device receives, and must never do so unseen.
  void report_folder_file(const std::string& name, const std::string& path, bool added);
  // Registers what the run reads through this object: the package, and
  // each file taken from beside it so far (as report_folder_file saw it).
  void register_inputs(RunFiles& run) const;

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
  //
  // Reads every CONFIG_PATTERN row into config_pattern_dict (item names in
  // upper case). Returns false, reading nothing, when the table has no rows;
  // true after reading them. A piece with fewer than four fields reports
  // through EXCEPT(-20, true, "WRONG CONFIG_PATTERN"); a number that is no
  // integer literal throws Error("ValueError"). Pieces read before a failure
  // stay in the table.
  virtual bool GetConfigPattern();
  // The bytes of each item of `item_info_dict` after the CONFIG_NEW patches
  // are laid over the CONFIG_DEFAULT blocks (Imgcraft/item_file.h). Reads no
  // file when `item_info_dict` is empty. Throws KeyError naming item, block
  // and file when an item's block has no default, and the format errors of
  // the item file reader.
  virtual std::map<std::string, Bytes> GetConfigItemData(
      const std::map<std::string, ConfigPatternEntry>& item_info_dict);
  // Takes SPP_UUID, CONSOLE_UART, KEEP_FACTORY_DATA, KEEP_USER_DATA,
  // ERASE_ENTIRE_STORAGE and VERSION_CODE, those the pattern holds, into
  // their attributes. Returns true. An item of the wrong length throws
  // Error("FormatError"); items applied before it keep their values.
  virtual bool Update_Config_Value();
  // A new image: `config_data` with the pairs whose name config_pattern_dict
  // holds appended as entries (other pairs are left out), padded to a whole
  // number of `data_align_size` units. `config_data` is not changed. Throws
  // the layout errors of insert_config_items (Imgcraft/item_file.h).
  virtual Bytes InsertConfigItem(ByteView config_data,
                                 const std::vector<std::pair<std::string, Bytes>>& new_config_data_tuple,
                                 long long data_align_size);
  // The path of `file_name` directly in the package's folder, for a file
  // named by a keyword table (configuration-item files, SDFS member files)
  // that may take the place of the inner file; none when the name is not a
  // plain base name (empty, absolute, holding "/" or "\\", "." or ".."), so
  // that a table can never reach a file outside the folder.
  std::optional<std::string> package_folder_file(const std::string& file_name) const;

 protected:
  // The entries of the blocks `cfg_id_list` in the file that the keyword
  // `cfg_key` (CONFIG_DEFAULT or CONFIG_NEW) names: a file of that name
  // directly in the package's folder when there is one and it is not empty,
  // else the inner file. Reads nothing and gives an empty table when
  // `cfg_id_list` is empty or the keyword's table does not hold exactly one
  // row.
  virtual ItemBlocks get_config_item_data(const std::string& cfg_key, const std::set<long long>& cfg_id_list);
  // The trimmed file name of the keyword's one row; none without exactly
  // one row. A cell that is not text throws Error naming the keyword.
  std::optional<std::string> item_file_name(const std::string& cfg_key);

 public:

  // ---- Firmware description, partitions, chip identity (fw_description.cc, chip_identity.cc)
  //
  // Reads the description that the one FIRMWARE_XML row names (always the
  // inner file, parsed as XML text) into fw_xml_info_dict, and its disk_size
  // into nor_disk_bytes. Without a row both keep their values. Throws
  // Error for more than one row, a row whose name is not text, and a name
  // that the package does not hold or holds empty; and the errors of
  // parse_fw_description (Imgcraft/fw_description.h).
  virtual void Parse_FW_XML();
  // The first partition record whose field `keyword` is exactly `keystr`,
  // else an empty record. The reference is to the record inside
  // fw_xml_info_dict (valid until the next Parse_FW_XML or the object's
  // end) or to one shared empty record.
  virtual const PartitionRecord& _get_partition_info(const std::string& keyword, const std::string& keystr);
  // The chip type and ROM version that the one ROM_VER row requires (column
  // 0 an integer, column 1 a text whose first character, after stripping,
  // gives the version's character code). Without exactly one row, both keep
  // their values. Returns true; a cell of the wrong kind or an empty version
  // text throws Error naming ROM_VER.
  virtual bool Get_Rom_Version();
  // Adds the PACKAGE_LIST pairs to package_id_dict, sets chip_name from
  // CHIP_NAME (stripped, upper case) and, when the chip has a package id,
  // support_package_id (its low 8 bits) and encryption_key's bits 24-31;
  // bits 0-23 take a chip identity that is known already. Returns true; a
  // package id that is not an integer throws Error naming PACKAGE_LIST.
  virtual bool Get_Package_Id();
  // Reads the chip identity (CHIPID_VENDOR_ID, CHIPID_PRODUCT_ID, low 12
  // bits each) from the embedded firmware package that the one EFW row
  // names, once per object, into chipid_key and encryption_key's bits 0-23.
  // The embedded package is copied to a private file of a random name in
  // tmp_dir for the second package object, and that file is removed and the
  // object closed on every path. Returns true when the identity is known (a
  // known chipid_key only sets the key's bits again); false, with chipid_key
  // 0, when the package has no single EFW row with a text name or the file is
  // 1024 bytes or less. Any other failure reports through EXCEPT(-160,
  // false, text), with chipid_key reset to none.
  virtual bool Get_Chipid();
  // A hook of the package preparation; returns true.
  virtual bool Get_Version_String();

  // ---- SDFS images (sdfs.cc)
  //
  // A new SDFS image of the members, in units of crc_unit_size (see
  // build_sdfs_image in sdfs_image.h); none for an empty list. Duplicate
  // names are first removed from `sd_file_list` itself.
  virtual std::optional<Bytes> BuildSdfs(std::vector<file_info_list>& sd_file_list);
  // `sdfs_data` extended by the members (see append_sdfs_image), after its
  // checks of the existing image; `sdfs_data` as it came for an empty list.
  // Duplicate names are first removed from `sd_file_list` itself.
  virtual Bytes SdfsAppend(Bytes sdfs_data, std::vector<file_info_list>& sd_file_list);
  // The member files named by the tables that CFG_FILE_KEY lists, when the
  // list (comma-separated, blanks around names and empty names ignored)
  // holds `sdfs_key`; its first occurrence is taken out, a second one is a
  // table like the others. Each row's file: a file of that name below
  // temp_folder ("/" and "\" separate folders; absolute names and ".."
  // are refused) when it is not empty, else the inner file, else nothing
  // with a warning. No CFG_FILE_KEY row gives no members. Throws, returning
  // nothing, when a listed keyword is no table, a name is not text, and on
  // the errors of the database and the file reads.
  virtual std::vector<file_info_list> CollectCfgfile(const std::string& sdfs_key);
  // The non-empty files below temp_folder whose extension the first row of
  // `files_key` lists (comma-separated, without "*."; an empty piece selects
  // the names that end in a dot), one per base name: the one found last.
  // None when the table is empty or its first cell is empty. Throws when the
  // table is missing or its first cell is not text.
  virtual std::vector<file_info_list> CollectTempfiles(const std::string& files_key);

 private:
  // Of the elements that share a base name, keeps the last one, in place;
  // kept elements stay in order and names compare exactly. Paths by their
  // own base names, member triples by the base name of item `name_index`,
  // which must be 0 (the name): the other items are no names.
  void fliter_out_duplicate_files(std::vector<std::string>& file_list);
  void fliter_out_duplicate_files(std::vector<file_info_list>& file_list, std::size_t name_index);

 public:
  // ---- Partition data, rebuild pipeline, version record (rebuild.cc)
  //
  // generate_firmware_version, Rebuild_FW, Rebuild_ToneSdfs in this order;
  // an error ends the pipeline with the entries stored before kept.
  virtual void Update_FWData();
  // Writes version_number into the version record at the end of the
  // parameter file (the file of the partition "fw0_param", else
  // param_file_name) and stores the file with its free bytes, also when it
  // exceeds its partition (logged as an error line; the size check reports
  // it). false, storing nothing, without a version text, for a file under
  // 512 bytes (warning) or a record without its magic.
  virtual bool generate_firmware_version();
  // The system image with its SDFS image behind it, stored under its name.
  // The stored data (valid until that entry is replaced), or null when the
  // description names no partition for it or the package lacks it. Throws
  // "FW TOO BIG" after the error line when it exceeds its partition.
  virtual const Bytes* Rebuild_FW();
  // The tone SDFS, rebuilt and stored as Rebuild_FW does; null when there
  // is no partition for it or no image and no members.
  virtual const Bytes* Rebuild_ToneSdfs();

 protected:
  // Set: Rebuild_FW and Rebuild_ToneSdfs store an image over its partition
  // with its (negative) free bytes instead of throwing, so that the size
  // check can tell by how much it exceeds.
  bool keep_oversize_images = false;

 public:
  // The version number of a version text (see version_number_of), warning
  // when it wrapped at 32 bits.
  virtual long long _version_code_convert(const std::optional<std::string>& version_str);
  // The data to send for the file `fw_file_name`: its bytes processed as
  // its partition record asks (unit 512 for type "BOOT", else
  // crc_unit_size), or the bytes as they came when no partition receives
  // the file or the record asks for nothing. The caller's bytes are never
  // changed. Data the caller gives up is moved in (and handed back without
  // a copy when nothing is done); data it keeps, such as a held rebuilt
  // file, is read through a view and copied only where the result needs
  // it. Warns when the result exceeds the partition's size.
  virtual Bytes Amend_FW_Data(const std::string& fw_file_name, Bytes&& fw_data);
  virtual Bytes Amend_FW_Data(const std::string& fw_file_name, ByteView fw_data);
  // CRC insertion and scrambling (see process_partition_data) with the
  // object's math object and key, in the two forms of Amend_FW_Data.
  // Scrambling is refused, with an Error and before anything is done, until
  // Prepare_FW_Build has read the chip identity, and when the package gave
  // no embedded-firmware chip ids or no package id for its chip: a partial
  // key makes data that the device cannot read.
  virtual Bytes DataProcess(Bytes&& data, std::size_t process_byte_unit, bool crc_flag = false,
                            bool encrypt_flag = false);
  virtual Bytes DataProcess(ByteView data, std::size_t process_byte_unit, bool crc_flag = false,
                            bool encrypt_flag = false);
  // Hooks for size tests; 0, doing nothing.
  virtual int system_disk_size_check();
  virtual int fw_disk_size_check(long long nor_size);

 private:
  // Throws unless the math object is loaded and, for scrambling, the key
  // is whole (see DataProcess).
  void check_data_processing(bool encrypt_flag) const;

 public:
  // ---- Segment compression, recovery image (recovery.cc)
  //
  // The compressed image and the recovery image are described in
  // segment_image.h and recovery_head.h. Each needs the math library
  // (ParseFW), which binds the codecs.
  //
  // True when both buffers hold at least cmp_size bytes and their first
  // cmp_size bytes are equal (true for cmp_size 0).
  virtual bool cbytes_compare(ByteView src_data, ByteView dst_data, std::size_t cmp_size);
  // The compressed image of all of input_data in segments of compress_unit
  // (checked_compress_unit), each compressed with compress_entry and, when
  // decompress_entry is bound, expanded and compared at once. Throws
  // "compress failed %d", "decompress failed %d" (0: other bytes or another
  // length came back), and Error for an unbound compressor, a bad unit or an
  // input of 2^32 bytes or more.
  virtual Bytes compress(ByteView input_data);
  // The data of a compressed image in its own unit, zero-padded to a
  // multiple of crc_unit_size. Throws "decompress failed %d", "compressed
  // image malformed: ..." for a head, table or expanded length that does not
  // fit, and Error, before reading anything, when no decompressor is bound
  // (FW_COMPRESS does not verify).
  virtual Bytes decompress(ByteView input_data);
  // The recovery image of the firmware image input_data: head and
  // compress(input_data). none when the package asks for none: unless the
  // tables RECOVERY_IM and FW_COMPRESS hold exactly one row each (KeyCount;
  // the row is not read). Throws what compress throws, and Error for an
  // empty input_data or an image whose 64 + size does not fit in 32 bits.
  virtual std::optional<Bytes> build_recover_disk(ByteView input_data);

  // ---- Package preparation (prepare.cc)
  //
  // Reads the chip identity (Get_Rom_Version, Get_Package_Id, Get_Chipid,
  // Get_Version_String; their results are not looked at) and rebuilds the
  // files sent to the device (Update_FWData). Returns true; every failure
  // passes on, with what the earlier steps did kept.
  virtual bool Prepare_FW_Build();

 private:
  // Prepare_FW_Build has read the chip identity; scrambling waits for it.
  bool identity_read_ = false;
  // The paths that report_folder_file has named.
  std::set<std::string> reported_folder_files_;

 public:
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
  std::optional<FileBuffer> buffer;        // CN_PAKET_SIZE bytes from ParseFW to close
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
  SegmentCodec compress_decoder;           // the decoder of compress_entry's output, verified or not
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
  FileBuffer& file_buffer(const std::string& what);
  // The inner file `file_name` read whole: straight into the result when
  // the file table lists it, else through the buffer. Throws when no buffer
  // is held and when the file does not fit the buffer.
  Bytes read_inner_file(const std::string& file_name);
  // The file table's length of `file_name` (FWBinFileSize), 0 when it has
  // none or cannot be read.
  long long listed_length(const std::string& file_name);
  // Whether the close has run (a subclass's close does its own part once).
  bool is_closed() const { return closed_; }

 private:
  // Text operations of the settings (setting_text.h holds the parsers).
  SettingDict dict_string_parse(const std::string& cfg_string);
  SettingList list_string_parse(const std::string& cfg_string);

  bool closed_ = false;
};

}  // namespace vrdl

// Production: the firmware object of one upgrade run. It prepares the
// package as every entry does (BaseImgcraft), turns the package's download
// script into the VRDL command list that the download session runs, keeps
// the operator's status line and forwards progress to the host. It holds
// construction and close, the status line, the script translation, the
// backup and restore of the upgrade settings, and the upgrade road
// (Preprocess, DoVRDL, Upgrade_Firmware, the USB mode switch, the version
// check and the QMX loader preparation, upgrade_road.cc).
//
// Message levels are the shared ones of base_imgcraft.h: MSG_MSGBOX 0,
// MSG_LOG 1, MSG_STATUS 2, MSG_ERROR 3, MSG_PROGRESS 4.
//
// Contract:
//   - One object serves one run on one thread; only the status line's own
//     thread calls SHOW besides it. close() (also run by the destructor)
//     stops and joins that thread before anything else.
//   - VrdlScriptParse builds a fresh command list each time and replaces
//     vrdl_cmd_list with it; after a failure vrdl_cmd_list is empty. Nothing
//     is sent while translating. Malformed upgrade-level lines are Errors of
//     kind "ValueError" that name the command.
//   - The held rebuilt data (prebuild_filedata_dict) is never changed by a
//     translation: every use works on a copy.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "Imgcraft/base_imgcraft.h"
#include "Upgrade/partition_guard.h"
#include "Upgrade/script_translation.h"
#include "Upgrade/status_repeater.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/vrdl_update.h"
#include "iface/transport.h"
#include "logger/logger.h"

namespace vrdl {

// One saved upgrade setting: each of the backed-up attributes has exactly
// one of these kinds.
using UpgradeData = std::variant<CellValue,                 // upgrade_baudrate
                                 long long,                 // sdk_baudrate
                                 std::optional<long long>,  // chipid_key, rely_ic_type, rely_rom_version
                                 std::map<std::string, ConfigPatternEntry>,  // config_pattern_dict
                                 VrdlCmdList,                                // vrdl_cmd_list
                                 std::optional<Bytes>>;  // vrdls_data, id_table, tone_fs_data
// Attribute name to saved value.
using UpgradeDataDict = std::map<std::string, UpgradeData>;

class Production : public BaseImgcraft {
 public:
  // An upgrade-level command: its script parameters (after file names have
  // been replaced by data) to the lines it stands for.
  using UpgradeCommand = std::function<VrdlCmdList(const ScriptParams& para)>;

  // BaseImgcraft's constructor, then the attributes below in their order.
  // Opens and loads nothing.
  Production(std::string fw, int device_index, Logger& log);
  // Runs Production::close; never throws.
  ~Production() override;

  // Stops the status line's thread, then closes the firmware object unless
  // vrdl_qmx_mode is set. Safe to call again.
  void close() override;

  // ---- Status and progress
  //
  // The status line's thread body, its stop and its start (status_repeater.h).
  bool show_status_progress(const std::string& input_str) { return status_.show_status_progress(input_str); }
  bool exit_show_process() { return status_.exit_show_process(); }
  bool loop_hint(const std::string& input_str) { return status_.loop_hint(input_str); }
  // Passes a percentage to the host (Py_UpdateProgress with device_index)
  // when the firmware-script library is loaded; else does nothing. Every
  // value is passed on as it comes, repeated or falling.
  void progress_hint(int nPercent);
  // A session of this run: its dumps go through run_files.
  std::unique_ptr<Flashtalk> make_session();

  // ---- Download script translation
  //
  // vrdl_switch (no parameters): ["vrdl_switch", stub, download address,
  // run address] from the first row of VRDLS, or of VRDLS_U on a USB
  // transport; the stub is kept in vrdls_data.
  VrdlCmdList Vrdlserver_Switch(const ScriptParams& para = {});
  // ["ioctl", "fw_check"]: the device's firmware check (for a host; a
  // script's "verify_fw" is the session's own command).
  CmdLine Verify_FW();
  // renew_flash_id storage_id: ["mwrite", load address as "0x%08x", ID
  // table] from the first STORAGE_ID_FILE row (by column 0) of that storage,
  // or nothing when no row names it. "ID file %s NOT exist!" when the table
  // file is found nowhere; a ValueError when the load address does not fit
  // 32 bits.
  VrdlCmdList Renew_Flash_ID(const ScriptParams& para);
  // sinit [id], swrite start partition data ..., clear_history: see
  // script_translation.h; clear_history erases the partitions
  // "nvram_factory_rw" and "nvram_user" as keep_factory_data and
  // keep_user_data ask, and throws Error (partition_guard::kFaultKind) when
  // an erase would meet the other partition while it is kept.
  VrdlCmdList Init_Storage(const ScriptParams& para);
  VrdlCmdList Write_Storage(const ScriptParams& para);
  VrdlCmdList Clear_History_Data(const ScriptParams& para = {});
  // Translates the download script that the keyword (PRODUCT_CONFIG or
  // UPGRADE_CONFIG) names into vrdl_cmd_list. A dotted parameter of a line
  // whose name holds no "read" becomes the prepared data of the file of its
  // base name: the rebuilt file (also when the name differs only in case,
  // with a warning), else the file of the package's folder or the inner
  // file, always through Amend_FW_Data. Every line is translated and its
  // commands checked as the session's Check_CMD checks a download script
  // before anything is sent; a line that fails ("File %s NOT exist!" for a
  // file found nowhere that swrite, mwrite or ioctl would send, elsewhere it
  // becomes an empty buffer; a malformed upgrade-level line; a command the
  // session would refuse) is a fault "line N: <text>" with the script's line
  // number. Faults are shown at MSG_ERROR as flashtalk's refusal_lines gives
  // them, and then "OPERATION FAIL" is thrown. A failure whose text
  // error_info holds ("FW TOO BIG" for a rebuilt file that exceeds its
  // partition) passes on at once; "NO valid upgrade command." when no line
  // results. With vrdl_qmx_mode a final "disconnect" is dropped.
  //
  // The partition rules (partition_guard.h) hold for the lines whose ranges
  // come from the firmware description: an swrite at a partition's first
  // address whose data (as sent) is larger than the partition is "FW TOO
  // BIG", told first as a console line and an error record naming the file,
  // its size and the partition (kept in oversize_file); the erases and the
  // write of such an swrite, and clear_history's erases, must not meet a
  // partition that the run keeps (nvram_factory_rw with keep_factory_data,
  // nvram_user with keep_user_data), else a fault of the line. Other lines
  // keep their explicit addresses. A whole-storage erase while
  // keep_factory_data is set is told once per object, as a console line and
  // a warning record, when the translation is done.
  void VrdlScriptParse(const std::string& upgrade_ini_key);
  // The last file that VrdlScriptParse found too big for its partition.
  std::optional<partition_guard::Oversize> oversize_file;
  // For the size check's translation: only faults of the partition rules
  // count; the other faults are logged at debug and their lines dropped.
  bool partition_faults_only = false;

  // ---- Backup and restore of the upgrade settings
  //
  // Saves a copy of each attribute named in backup_data_cfg_dict into
  // backup_data_dict (replacing an earlier copy); other entries stay.
  // Returns true.
  bool BackupAllUpgradeData();
  // Merges `prv_upgrade_data_dict` (when given) over backup_data_dict, its
  // values winning, then sets each attribute of backup_data_cfg_dict that
  // the table holds. A value of the wrong kind is logged and not set; names
  // outside backup_data_cfg_dict stay in the table and set nothing.
  // Returns true.
  bool RestoreAllUpgradeData(const std::optional<UpgradeDataDict>& prv_upgrade_data_dict = std::nullopt);

  // ---- The upgrade road (upgrade_road.cc)
  //
  // Keeps `com_device` (which must outlive the run) as com_op, makes a new
  // download session on LOG, chooses product mode (PRODUCT_CONFIG) or, on a
  // transport with sdk_reliable, upgrade mode (UPGRADE_CONFIG), prepares the
  // package (ParseFW, Prepare_FW_Build) and translates its download script.
  // Returns 0; every failure passes on.
  int Preprocess(Transport& com_device);
  // Binds the session to com_op, loads its math library from the folder of
  // lib_script, sends the SPP UUID in upgrade mode, connects the transport,
  // switches a USB device into download mode when the package asks, installs
  // this object's hooks and settings on the session and runs vrdl_cmd_list.
  // Returns the runner's code, or the code of "BLUETOOTH CONNECT FAIL",
  // without a message, when the transport does not connect. Throws "NOT
  // support OTA" in upgrade mode without OTA support, and any failure before
  // the run.
  int DoVRDL(bool vrdl_connected);
  // DoVRDL with the connected flag forced on when the package does not
  // support boot upgrade; a failure is shown as "[%d]: FW upgrade fail: %s"
  // and turned into its code (never 0). Closes the object on every way out.
  int Upgrade_Firmware(bool vrdl_connected = false);
  // Loads the VRDLS_U stub into a USB device and starts it, then clears
  // vrdl_switch_support so the script's own stub switch is skipped. Returns
  // true; throws, naming VRDLS_U or the USB switch, when the package has no
  // usable row or stub, or when the device refused a step.
  bool USB_Vrdl_Protocol_Switch();
  // The session's version check: true when the package names no chip (either
  // value unset) or the device matches both; else logs and throws
  // "FW INCOMPATIBLE".
  bool AffirmPatchVersion(long long ic_type, long long rom_version);
  // Does nothing: the session keeps its own hook of this name.
  void CheckFWSize(long long nor_disk_size);
  // Writes the test-mode loader `vrdl_loader_file` to `download_addr` and
  // switches the device to `run_addr` (at the package's console rate), on
  // the object's transport, or on `com_device` when it has none yet. Returns
  // the runner's code, or the code of a failure, which is shown as
  // "[%d]: VRDL QMX switch fail: %s". Closes the object on every way out.
  int Vrdl_QMX_Prepare(Transport& com_device, const std::string& vrdl_loader_file, long long download_addr,
                       long long run_addr);

  // The host's table from failure texts to result codes (set by the entry;
  // empty: every failure gives 1).
  ErrorTable error_info;
  std::string upgrade_ini_key;

 private:
  StatusRepeater status_;
  StorageEraseState erase_state_;
  bool whole_erase_told_ = false;

 public:
  // ---- Attributes, in the order in which the constructor sets them
  bool product_mode = true;
  Transport* com_op = nullptr;  // the run's transport; not owned
  std::unique_ptr<Flashtalk> vrdl;
  // The run's files, which every session of the run writes its dumps
  // through: the run's log file, the package, the library, the files taken
  // from beside the package, and the product script's dump files.
  std::shared_ptr<RunFiles> run_files = std::make_shared<RunFiles>();
  bool vrdl_switch_support = true;
  bool vrdl_qmx_mode = false;
  VrdlCmdList vrdl_cmd_list;
  std::optional<Bytes> vrdls_data;
  std::optional<Bytes> id_table;
  std::optional<Bytes> tone_fs_data;
  std::atomic<bool>& show_process_running = status_.show_process_running;
  std::atomic<bool>& terminate_show_process = status_.terminate_show_process;
  bool& already_erase_storage = erase_state_.already_erase_storage;
  std::set<long long>& erased_storage_id_set = erase_state_.erased_storage_id_set;
  UpgradeDataDict backup_data_dict;
  std::set<std::string> backup_data_cfg_dict{
      "upgrade_baudrate",    "sdk_baudrate",  "chipid_key", "rely_ic_type", "rely_rom_version",
      "config_pattern_dict", "vrdl_cmd_list", "vrdls_data", "id_table",     "tone_fs_data"};
  std::map<std::string, UpgradeCommand> upgrade_cmd_dict;

 private:
  // The lines that one script line contributes (its tokens as the script
  // reader gives them), files replaced and upgrade-level commands expanded.
  VrdlCmdList translate_line(const CmdLine& line);
  // The prepared data for a dotted parameter of the line `cmd`.
  Bytes file_parameter(const std::string& cmd, const std::string& param);
  // The erase span of a described partition; none when it is not described
  // or lacks an address or a size.
  std::optional<upgrade_script::PartitionSpan> partition_span(const std::string& partition_name);
  // The partitions this run keeps, with the setting that keeps each.
  std::vector<partition_guard::KeptPartition> kept_partitions();
  // The partition rules for one swrite line: its parameters after file
  // names were replaced, the base name of its data file (none: data named
  // no file), and the lines it expanded to.
  void guard_partition_write(const ScriptParams& para, const std::optional<std::string>& data_file,
                             const VrdlCmdList& group);
  // The whole-storage erase's word, once, when it takes kept factory data.
  void tell_whole_storage_erase();
  // Reading and setting one backed-up attribute by name; false when the
  // name is none of them (get) or the value has the wrong kind (set).
  std::optional<UpgradeData> upgrade_data(const std::string& name) const;
  bool set_upgrade_data(const std::string& name, const UpgradeData& value);
};

}  // namespace vrdl

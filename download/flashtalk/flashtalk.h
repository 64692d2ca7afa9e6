// Flashtalk: the download session, one object per device connection. It is
// at once the link endpoint (Linkwire), the sender of download-mode commands
// (Cmdlane_Protocol) and the interpreter of the download command language:
// CMD_Parse runs one command line (a name and its parameters) through the
// command tables built by the constructor, opening download mode lazily on
// first use.
//
// Contract:
//   - The creator registers an open transport (interface_register) and loads
//     the math library (load_math_lib) before the first command; both must
//     outlive the object, as for Linkwire.
//   - CMD_Parse returns a result that tests true, or throws: Error with the
//     command's failure text ("OPERATION FAIL", "NO_FLASH_ATTATCHED" for
//     sinit) when the device failed or refused the command, and any error
//     raised by a handler, a hook, the link or the transport unchanged. A
//     command that the link failed instead (no answer within its time, an
//     answer the link or the command refused as damaged, download mode not
//     open) throws kLinkFailureText, after a warning in LOG that names the
//     command and says which it was: the command's own text is the device's
//     verdict and is kept for it.
//   - Handlers take the parsed parameter list and return a value tested for
//     truth; they may also be called directly (the composite commands, the
//     soak test). Sizes asked of the device and sizes it reports are bounded
//     (kMaxReadLength, kMaxInfoLength, kMaxDeviceBufferSize) before anything
//     is allocated; beyond them a handler throws Error (kind "ValueError")
//     naming the command and the field, and sends nothing.
//   - Reports go to the console (console_print); status and failure texts to
//     loop_hint; the "Operation %s fail!" warning to LOG only.
// Everything runs on the caller's thread; one command at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cmdlane/cmdlane.h"
#include "core/bytes.h"
#include "core/run_files.h"
#include "flashtalk/command_list.h"
#include "flashtalk/device_info.h"
#include "flashtalk/int_token.h"
#include "logger/logger.h"

namespace vrdl {

// What a handler or a composite command gives: a flag, or the bytes it read
// ("rinfo", "id"), which test true when there is at least one.
class CmdResult {
 public:
  // Implicit, so that handlers return true, false or a buffer as they are.
  CmdResult(bool ok = false) : ok_(ok) {}
  CmdResult(Bytes data) : ok_(!data.empty()), data_(std::move(data)) {}
  explicit operator bool() const { return ok_; }
  // The bytes a reading command returned; none for a plain flag.
  const std::optional<Bytes>& data() const { return data_; }

 private:
  bool ok_;
  std::optional<Bytes> data_;
};

// One successful storage write, for the device's later firmware check.
struct WritedData {
  long long partition = 0;
  long long start_addr = 0;  // after alignment
  long long length = 0;      // bytes written
  std::uint32_t crc32 = 0;   // zlib CRC-32 of exactly the bytes sent
  bool operator==(const WritedData&) const = default;
};

class Flashtalk : public Cmdlane_Protocol {
 public:
  using Handler = std::function<CmdResult(ParaList& para_list)>;
  // A composite command takes the command line as written, unparsed.
  using CompositeOperation = std::function<CmdResult(const CmdLine& para_list)>;

  // One table command.
  struct VrdlCmdEntry {
    int feature_bit = 0;     // bit of the device's command-feature bitmap
    bool supported = false;  // set by Open_Vrdl, never cleared
    double timeout = 1;      // seconds; the handler reads it at call time
    Handler handler;
    std::string failure_text;  // what CMD_Parse throws when the command fails
  };
  // How CMD_Para_Parse builds a table command's parameter list.
  struct VrdlParaRule {
    std::size_t min_tokens = 1;  // the name counts as one
    std::string usage;           // shown by Correct_CMD_Hint
    std::vector<bool> convert;   // per token position from 0: convert to an integer
  };

  // Largest memory or storage read (mread, sread): 128 MiB, more than any
  // storage of the devices served; a larger length is refused before a
  // buffer is allocated.
  static constexpr long long kMaxReadLength = 128LL << 20;
  // Largest information read (id, report, rinfo): 64 KiB.
  static constexpr long long kMaxInfoLength = 64LL << 10;
  // Largest receive buffer a device may report and have adopted as the
  // write chunk size: 1 MiB.
  static constexpr long long kMaxDeviceBufferSize = 1LL << 20;
  // The write chunk size outside product mode.
  static constexpr std::size_t kDebugChunkSize = 1792;

  // The failure text of a command that the link failed (see above).
  static constexpr const char* kLinkFailureText = "PROTOCOL TIMEOUT";

  // Runs the base constructors with `log` and builds the tables. Opens
  // nothing, sends nothing.
  explicit Flashtalk(Logger& log);

  // --- hooks: replaceable on one object; the defaults do nothing -------------
  std::function<void(int nPercent)> progress_hint;
  std::function<void(long long nor_disk_size)> CheckFWSize;
  // Called after every successful device-information read; an error it
  // throws ends the command.
  std::function<void(int ic_type, int rom_version)> AffirmPatchVersion;

  // --- command language -----------------------------------------------------
  // Runs one command line (see the contract above). An empty line, or one
  // whose name is not text, throws Error (kind "ValueError") before anything
  // is opened or sent.
  CmdResult CMD_Parse(const CmdLine& cmd_list);
  // The same for a line the caller keeps: a byte buffer in it is lent to the
  // command and handed back on every way out, so what a reading command
  // (mread into a buffer) stores there is in the caller's line afterwards.
  // The const form works on copies: the caller sees no such data.
  CmdResult CMD_Parse(CmdLine& cmd_list);
  // The parameter list of a table command's line, or none after a
  // parameter error (too few tokens, a token that does not convert), when
  // the usage hint has been printed.
  std::optional<ParaList> CMD_Para_Parse(const CmdLine& cmd_list);
  // The parameter rule of a table command's line (its name lower-cased);
  // throws Error (kind "ValueError") for a command without one.
  const VrdlParaRule& para_rule(const CmdLine& cmd_list) const;
  // CMD_Para_Parse's work without the hint: too few tokens throw "some para
  // is lost!", a token that does not convert its integer error (both Error,
  // kind "ValueError").
  static ParaList apply_para_rule(const CmdLine& cmd_list, const VrdlParaRule& rule);
  // Checks one line of a command list as the runner would run it, touching
  // no device and no file, by what the command table (flashtalk/
  // command_table.h) declares: a link setting needs an integer value in its
  // range (check_setting, flashtalk/para.h); any other line must name a
  // command of the table; a table command's parameters must parse by its
  // rule; the values it would send must pass the command's own checks and
  // fit the command record, addresses 0 to 0xFFFFFFFF as given (never cut to
  // 32 bits), its region the 32-bit address space; a start address that the
  // command would round down to a word is refused; a mode name must be one
  // the command knows; every file the line reads must exist and be
  // readable, and the folder of a dump file must exist. Throws Error naming
  // the first fault; returns when the line can be run. What the device
  // supports is not known here and is not checked; no session is needed.
  static void Check_CMD(const CmdLine& cmd_list);
  // Prints the four-line usage hint after a parameter error.
  void Correct_CMD_Hint(std::string_view exception_str, std::string_view correct_cmd_str, std::string_view cmd);
  // Opens download mode: waits up to 5 s for the device to open protocol 8,
  // reads the command-feature bitmap (vrdl_open 1 and the supported flags on
  // success) and the device information. Its outcome shows in vrdl_open.
  void Open_Vrdl();

  // --- memory and storage transfers -------------------------------------------
  // Each handler first makes the checks that the command table declares for
  // its command (values, alignment: a start address that is not a multiple
  // of 4 is refused, nothing sent) and throws Error naming the fault.
  // mread start_addr length [save_file]: reads the region, its length
  // rounded up to whole words; no target or an empty one prints a hex dump, text is a dump file
  // (created or replaced; a symbolic link there is refused), a non-empty
  // buffer receives the data in place (its size sets the length).
  CmdResult Read_Stub_Memory(ParaList& para_list);
  // mwrite start_addr data/sourcefile: a file is written whole, its last
  // word padded with zeros when its size is not a multiple of 4.
  CmdResult Write_Stub_Memory(ParaList& para_list);
  // sread start_addr length partition [save_file]: no alignment.
  CmdResult Read_Stub_Storage(ParaList& para_list);
  // swrite start_addr partition data/source_file: on success appends the
  // region to writed_data_list with the CRC-32 of the bytes sent.
  CmdResult Write_Stub_Storage(ParaList& para_list);
  // serase start_addr erase_length storage_partition.
  CmdResult Erase_Storage(ParaList& para_list);

  // --- storage control and device information -------------------------------------
  CmdResult Init_Storage(ParaList& para_list);
  CmdResult Set_Storage_Clock(ParaList& para_list);
  CmdResult Storage_IOCtl(ParaList& para_list);
  CmdResult Read_Storage_Info(ParaList& para_list);
  CmdResult Read_Storage_ChipID(ParaList& para_list);
  CmdResult Get_VRDL_Version(ParaList& para_list);
  CmdResult Call_Function(ParaList& para_list);
  CmdResult Switch_Function(ParaList& para_list);
  CmdResult Disconnect_VRDL(ParaList& para_list);
  CmdResult Report_Result(ParaList& para_list);

  // --- composite commands --------------------------------------------------------
  // Each takes its command line as written (token 0 the name).
  // vrdl_switch stub download_addr run_addr: loads the stub (a path or a
  // buffer) with mwrite, starts it (call with a 0.2 s time-out up to link
  // version 1.20, else switch), reconnects at 115200 (three tries) and
  // restores the previous rate. True at once when vrdl_switch_support is
  // false; false when mwrite or both start commands are unsupported, the
  // load fails or no reconnect succeeds. vrdl_open is 0 afterwards. Fewer
  // than three parameters throw Error (kind "ValueError").
  CmdResult VRDL_Switch(const CmdLine& para_list);
  // renew_flash_id table: the first 128-byte record whose chip ID pattern
  // (bytes 0-3, 0xFF matches anything) fits the device's chip ID goes to the
  // device (IDTABLE_UPDATE) and sets nor_capacity (bytes 4-7, sectors of
  // 512 bytes; CheckFWSize is told). Throws "ID file %s NOT exist!" and
  // "NO_FLASH_ID_MATCHED"; false when the chip ID read or the ioctl fails.
  CmdResult Update_ID_Table(const CmdLine& para_list);
  // verify_fw: one FW_CHECK per region of writed_data_list, in order; the
  // first refusal logs it and throws "FW CHECK FAIL" (the list is kept); a
  // check that the link failed throws kLinkFailureText instead.
  // After a full pass the list is emptied. Nothing recorded: true, with a
  // warning in the log that nothing was checked.
  CmdResult Verify_FW(const CmdLine& cmd_list);

  // --- helpers -----------------------------------------------------------------------
  // zlib's CRC-32 of the whole file, read in blocks of at most 1 MiB; 0 for
  // an empty file. Throws Error (kind "IOError") when it cannot be read.
  static std::uint32_t calc_file_crc32(const std::string& input_file);
  // The time-out of an erase of `erase_length` bytes: 5 s per whole MiB,
  // `table_timeout` below 1 MiB, at most 100 s.
  static double serase_timeout(long long erase_length, double table_timeout);
  // The time-out of the command named by element 0 of `para_list`, from
  // vrdl_cmd_dict (element 0 lower-cased). Throws Error for an unknown name.
  double cmd_timeout(const ParaList& para_list) const;

  // --- state -----------------------------------------------------------------------------
  std::size_t cmd_feature_bytes = 2;
  bool product_mode = true;
  bool fw_upgrade_debug = false;
  bool vrdl_switch_support = true;
  std::optional<Bytes> vrdl_report_data;
  std::map<std::string, VrdlCmdEntry> vrdl_cmd_dict;
  std::map<std::string, CompositeOperation> vrdl_composite_cmd_dict;
  std::map<std::string, VrdlParaRule> vrdl_cmd_para_dict;
  std::map<std::string, int> storage_ioctl_para_dict;
  std::map<std::string, int> read_info_para_dict;
  std::map<std::string, int> disconnect_para_dict;
  Bytes nor_id_item;
  long long chipid_key = 0;
  long long nor_capacity = 0x80000;
  std::vector<WritedData> writed_data_list;
  // The run's files (its script, the data files the lines name, its log): a
  // dump file (mread, sread) is written through them, so that one over any
  // of them is refused. Shared with the host that registered them.
  std::shared_ptr<RunFiles> run_files = std::make_shared<RunFiles>();
  // Why the last VRDLUpdate on this session failed, for the host's last
  // line: the failure text, then ": " and what failed which command when
  // the link or the transport ended it ("PROTOCOL TIMEOUT: sinit failed on
  // the link: no answer from the device within 5 s"). Empty after a run
  // that succeeded or failed without an exception.
  std::string run_failure;

  // `text` (a failure that ended a run) with what failed which command, when
  // the last command that failed on the link or the transport threw it.
  std::string failure_with_cause(const std::string& text) const;
  // A new run: no command has failed in it yet.
  void forget_failure_cause() { failure_cause_.reset(); }

 private:
  // Both forms of CMD_Parse; `lender` is the caller's own line, whose byte
  // buffers go back to it after the handler ran (nothing for the const form).
  CmdResult run_command(const CmdLine& cmd_list, CmdLine* lender);
  // Why download mode is closed after Open_Vrdl ran: the read that failed
  // on the link, else the protocol that did not open.
  std::string not_open_reason() const;
  // Ends command `name`, which the link failed: the warning naming it and
  // `reason` in LOG, then Error kLinkFailureText.
  [[noreturn]] void fail_on_link(const std::string& name, const std::string& reason);

  // Why the last Open_Vrdl left download mode closed; none when it opened.
  std::optional<std::string> open_failure_;
  // The failure text that the last command ended by the link or the
  // transport threw, and which command it ended and why.
  std::optional<std::pair<std::string, std::string>> failure_cause_;
};

}  // namespace vrdl

// The upgrade road: from a prepared package and an open transport to a run
// of the download session, with failures turned into result codes.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <filesystem>

#include "Upgrade/production.h"
#include "core/error.h"
#include "core/error_table.h"
#include "modeflip/modeflip.h"

namespace vrdl {

namespace {

// Resolves the library path against the current directory. An unset path throws, so a run without
// InitMaker fails here.
std::string absolute_library(const std::optional<std::string>& lib_script) {
  if (!lib_script) throw Error("the firmware-script library is not set (InitMaker first)", "ValueError");
  return std::filesystem::absolute(*lib_script).string();
}

// A VRDLS_U address column: a whole number (text or integer cell).
std::uint32_t stub_address(const CellValue& cell, const char* column) {
  long long v = 0;
  if (const auto* i = std::get_if<long long>(&cell)) {
    v = *i;
  } else if (const auto* t = std::get_if<std::string>(&cell)) {
    try {
      std::size_t used = 0;
      // Base 0 takes the radix from the prefix: "0x10" gives 16, "16" gives 16 and "010" gives 8.
      // For "12ab" used is 2 while the size is 4, so the throw below joins stoll's own failures in
      // one catch and one message.
      v = std::stoll(*t, &used, 0);
      if (used != t->size()) throw std::invalid_argument(*t);
    } catch (const std::exception&) {
      throw Error(fmt::format("USB mode switch: VRDLS_U {} \"{}\" is not a number", column, *t), "ValueError");
    }
  } else {
    throw Error(fmt::format("USB mode switch: VRDLS_U {} is not a number", column), "ValueError");
  }
  // The range is tested in 64 bits, before the cast: 0x100000000 would otherwise narrow to address
  // 0.
  if (v < 0 || v > 0xFFFFFFFFLL)
    throw Error(fmt::format("USB mode switch: VRDLS_U {} {} is outside the 32-bit address range", column, v),
                "ValueError");
  return static_cast<std::uint32_t>(v);
}

// A chip type as the device information carries it, also in hexadecimal.
std::string chip_type_text(long long ic_type) { return fmt::format("{} (0x{:X})", ic_type, ic_type); }

// A ROM version is a letter on every known device; anything else is shown as
// a number.
std::string rom_version_text(long long rom_version) {
  // Printable ASCII without the space, so 67 shows as "C (67)" and 5 as "5".
  if (rom_version > 0x20 && rom_version < 0x7F)
    return fmt::format("{} ({})", static_cast<char>(rom_version), rom_version);
  return std::to_string(rom_version);
}

}  // namespace

int Production::Preprocess(Transport& com_device) {
  com_op = &com_device;
  vrdl = make_session();
  if (com_op->sdk_reliable()) {
    product_mode = false;
    upgrade_ini_key = "UPGRADE_CONFIG";
  } else {
    product_mode = true;
    upgrade_ini_key = "PRODUCT_CONFIG";
  }
  ParseFW();
  Prepare_FW_Build();
  VrdlScriptParse(upgrade_ini_key);
  return 0;
}

// Binds the session to the transport and library, connects, switches USB mode if needed, then
// hands the command list to VRDLUpdate. A refused connection returns a code, while other failures
// found here are thrown for Upgrade_Firmware to translate.
int Production::DoVRDL(bool vrdl_connected) {
  if (!product_mode && !ota_support) throw Error("NOT support OTA");
  if (!com_op || !vrdl) throw Error("the upgrade has no transport or session (Preprocess first)", "ValueError");
  vrdl->interface_register(*com_op);
  vrdl->load_math_lib(absolute_library(lib_script));
  if (!product_mode && spp_uuid && !spp_uuid->empty())
    com_op->ioctl("modify_uuid", {std::string("SPP"), std::string(spp_uuid->begin(), spp_uuid->end())});
  // No message here: the code alone tells the host, whose own last line
  // names the failure.
  if (!com_op->connect_com()) return error_info.failure_code("BLUETOOTH CONNECT FAIL");
  // After the mode switch the session is told it is not connected, even if Upgrade_Firmware had
  // forced the flag to true.
  if (usb_vrdl_protocol_switch && com_op->connect_type() == "USB") {
    USB_Vrdl_Protocol_Switch();
    vrdl_connected = false;
  }
  vrdl->loop_hint = [this](std::string_view text) { loop_hint(std::string(text)); };
  vrdl->progress_hint = [this](int percent) { progress_hint(percent); };
  // The bool result is dropped here, so a wrong device stops the run only through the exception
  // that AffirmPatchVersion throws.
  vrdl->AffirmPatchVersion = [this](int ic_type, int rom_version) { AffirmPatchVersion(ic_type, rom_version); };
  vrdl->product_mode = product_mode;
  // Copied only after the USB switch above, which clears this member; an earlier copy would hand
  // the session the old value.
  vrdl->vrdl_switch_support = vrdl_switch_support;
  return VRDLUpdate(*vrdl, vrdl_cmd_list, error_info, vrdl_connected);
}

// Turns exceptions from DoVRDL into a result code, so that close is reached after a failed run as
// well as a finished one.
int Production::Upgrade_Firmware(bool vrdl_connected) {
  int ret = 1;
  try {
    // Without boot_upgrade_support the caller's argument is overruled and the session is told it
    // is already connected.
    if (!boot_upgrade_support) vrdl_connected = true;
    ret = DoVRDL(vrdl_connected);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // The status line stops first, so that the error stays the last word.
    exit_show_process();
    SHOW(MSG_ERROR, fmt::sprintf("[%d]: FW upgrade fail: %s", device_index, text));
    // The code of the exact text is used when the table has one, otherwise that of "OPERATION
    // FAIL".
    ret = error_info.failure_code(text, "OPERATION FAIL");
  }
  close();
  return ret;
}

bool Production::USB_Vrdl_Protocol_Switch() {
  FileParaResult stub;
  try {
    stub = GetFilePara("VRDLS_U");
  } catch (const Error& e) {
    throw Error(fmt::format("USB mode switch: the package has no VRDLS_U stub table ({})", e.what()), "ValueError");
  }
  if (!stub.row) throw Error("USB mode switch: the package's VRDLS_U table has no row", "ValueError");
  const CellRow& row = *stub.row;
  if (row.size() < 3 || !std::holds_alternative<std::string>(row[0]))
    throw Error("USB mode switch: a VRDLS_U row needs a stub file name, a download address and a run address",
                "ValueError");
  if (!stub.data || stub.data->empty())
    throw Error(fmt::format("USB mode switch: the VRDLS_U stub {} is missing or empty", std::get<std::string>(row[0])),
                "ValueError");
  const std::uint32_t download_addr = stub_address(row[1], "column 1");
  const std::uint32_t run_addr = stub_address(row[2], "column 2");
  std::string why;
  if (!vrdl_protocol_switch(*com_op, LOG, *stub.data, download_addr, run_addr, &why))
    throw Error(fmt::format("USB mode switch into download mode failed with the VRDLS_U stub: {}", why), "IOError");
  vrdl_switch_support = false;
  return true;
}

bool Production::AffirmPatchVersion(long long ic_type, long long rom_version) {
  // The check needs both values; when the package leaves either unset, the device is accepted.
  if (!rely_ic_type || !rely_rom_version) return true;
  if (ic_type != *rely_ic_type || rom_version != *rely_rom_version) {
    // The operator sees only FW INCOMPATIBLE; the log says which device was
    // met and which one the package is for.
    LOG.warning(fmt::format("wrong device: it reports chip type {}, ROM version {}; the package asks for chip type {}, "
                            "ROM version {}",
                            chip_type_text(ic_type), rom_version_text(rom_version), chip_type_text(*rely_ic_type),
                            rom_version_text(*rely_rom_version)));
    LOG.error("FW INCOMPATIBLE");
    throw Error("FW INCOMPATIBLE");
  }
  return true;
}

void Production::CheckFWSize(long long /*nor_disk_size*/) {}

int Production::Vrdl_QMX_Prepare(Transport& com_device, const std::string& vrdl_loader_file, long long download_addr,
                                 long long run_addr) {
  int ret = 1;
  try {
    bool connected = true;
    const Bytes loader = GetFWFile(vrdl_loader_file);
    if (loader.empty()) throw Error(fmt::sprintf("Offline QMX loader file %s NOT exist", vrdl_loader_file));
    if (download_addr < 0 || download_addr > 0xFFFFFFFFLL || run_addr < 0 || run_addr > 0xFFFFFFFFLL)
      throw Error("QMX loader: an address is outside the 32-bit range", "ValueError");
    vrdl_qmx_mode = false;
    if (com_op == nullptr) {
      com_op = &com_device;
      vrdl = make_session();
      vrdl->interface_register(*com_op);
      vrdl->load_math_lib(absolute_library(lib_script));
      if (usb_vrdl_protocol_switch && com_op->connect_type() == "USB") {
        USB_Vrdl_Protocol_Switch();
        connected = false;
      }
    } else {
      if (&com_device != com_op) LOG.debug("QMX loader: the object keeps its own transport; the one passed is not used");
      // A session that Preprocess made but no run has bound yet.
      if (!vrdl) vrdl = make_session();
      vrdl->interface_register(*com_op);
      vrdl->load_math_lib(absolute_library(lib_script));
    }
    const VrdlCmdList cmd_list = {
        {std::string("baudrate"), std::to_string(sdk_baudrate)},
        {std::string("mwrite"), fmt::sprintf("0x%08x", download_addr), loader},
        {std::string("switch"), fmt::sprintf("0x%08x", run_addr)},
    };
    LOG.debug(fmt::format("QMX loader commands: baudrate {}, mwrite 0x{:08x} ({} bytes), switch 0x{:08x}",
                          sdk_baudrate, download_addr, loader.size(), run_addr));
    ret = VRDLUpdate(*vrdl, cmd_list, error_info, connected);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    SHOW(MSG_ERROR, fmt::sprintf("[%d]: VRDL QMX switch fail: %s", device_index, text));
    ret = error_info.failure_code(text, "OPERATION FAIL");
  }
  close();
  return ret;
}

}  // namespace vrdl

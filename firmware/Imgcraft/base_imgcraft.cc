#include "Imgcraft/base_imgcraft.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <filesystem>

#include "Imgcraft/run_duration.h"
#include "core/error.h"

namespace vrdl {

namespace fs = std::filesystem;

std::size_t AlignSize(std::size_t x, std::size_t y) {
  if (y == 0) throw Error("AlignSize: the unit is 0", "ValueError");
  return (x + y - 1) / y * y;
}

namespace {

// The folder part of the absolute, normalised form of `fw` ("a/b/" counts
// as "a/b", an empty path as the current folder).
std::string package_folder(const std::string& fw) {
  fs::path p = fw.empty() ? fs::current_path() : fs::absolute(fs::path(fw)).lexically_normal();
  if (p.filename().empty() && p != p.root_path()) p = p.parent_path();
  return p.parent_path().string();
}

}  // namespace

BaseImgcraft::BaseImgcraft(std::string fw_path, int index, Logger& log)
    : fw(std::move(fw_path)), device_index(index), LOG(log), temp_folder(package_folder(fw)),
      timer_start(clock().now()) {}

BaseImgcraft::~BaseImgcraft() {
  try {
    BaseImgcraft::close();
  } catch (...) {
    // Destruction never raises.
  }
}

bool BaseImgcraft::InitMaker(const std::string& script_dll) {
  lib_script = script_dll;
  Load_Lib(script_dll);
  return true;
}

void BaseImgcraft::SHOW(int level, const std::string& log) {
  // The library's message call and the Logger may both be entered from two
  // threads at once; both are safe for that, so no lock is taken here.
  if (fw_op_lib) fw_op_lib->Py_ShowMessage(level, device_index, log.c_str(), static_cast<int>(log.size()));
  LOG.debug(log);
}

int BaseImgcraft::EXCEPT(int ret, bool show, const std::string& error) {
  if (error.empty()) return ret;
  SHOW(MSG_LOG, error);
  if (show) SHOW(MSG_STATUS, error);
  throw Error(error);
}

void BaseImgcraft::load_math_lib() {
  if (numassist) return;
  // Checked before the math object is made, so that a call before InitMaker
  // leaves nothing behind and a later call can still load the library.
  if (!lib_script) throw Error("load_math_lib: no firmware-script library path yet (InitMaker comes first)");
  numassist = std::make_unique<Numassist>(LOG);
  numassist->Load_C_Lib(fs::absolute(fs::path(*lib_script)).string());
  const NumassistCodecs& c = numassist->codecs();
  compress_entry = SegmentCodec("lib_entry1_c", c.lib_entry1_c);
  decompress_entry = SegmentCodec("lib_entry1_d", c.lib_entry1_d);
  compress_decoder = decompress_entry;
}

void BaseImgcraft::close() {
  if (closed_) return;
  closed_ = true;
  CloseFW();
  buffer.reset();
  lfi_buf.reset();
  LOG.debug(fmt::format("[{}]: Take time: {}", upper_hex(device_index), run_duration_text(clock().now() - timer_start)));
}

}  // namespace vrdl

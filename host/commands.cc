#include "host/commands.h"

#include <filesystem>
#include <system_error>

#include "core/error.h"
#include "flashtalk/flashtalk.h"
#include "host/progress.h"
#include "linkwire/soak.h"
#include "Otamill/firmware_convert.h"

namespace vrdl {

namespace {

// The math library lies beside the vrdl program.
std::string program_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path().string() : exe.parent_path().string();
}

std::string library_folder(const std::string& lib_path) { return lib_path.empty() ? program_folder() : lib_path; }

std::string script_library(const std::string& script_lib) {
  return script_lib.empty() ? (std::filesystem::path(program_folder()) / "libTomewell.so").string() : script_lib;
}

}  // namespace

int download_command(const std::string& script, const std::string& port, const std::string& log_file,
                     const ErrorTable& error_info, ProgressDisplay& progress, const std::string& lib_path,
                     TransportFactory factory) {
  // A script the host cannot read is the operator's mistake, told before a
  // port is opened; PreparseConfig would take the name itself as a script.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(script, ec))
    throw Error("download script " + script + " does not exist or is not a file", "IOError");
  const VrdlCmdList cmd_list = PreparseConfig(script);

  // VRDL_Entry's steps, with the session's progress hook installed before
  // the run: the session is made inside the wrapped call.
  const std::string lib = library_folder(lib_path);
  auto entry = com_wrapper(std::function<int(Transport&, Logger&, VrdlCmdList)>(
                               [&](Transport& com, Logger& log, VrdlCmdList list) {
                                 Flashtalk vrdl(log);
                                 vrdl.interface_register(com);
                                 vrdl.load_math_lib(lib);
                                 vrdl.progress_hint = [&progress](int percent) { progress.progress(percent); };
                                 return VRDLUpdate(vrdl, list, error_info, false);
                               }),
                           error_info, std::move(factory));
  return entry(ComPort(port), log_file, cmd_list);
}

int soak_link_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                      int cycles, const std::string& lib_path) {
  return linkwire_test_pattern(ComPort(port), log_file, error_info, cycles, library_folder(lib_path));
}

int soak_session_command(const std::string& port, const std::string& log_file, const ErrorTable& error_info,
                         std::uint32_t address, const std::filesystem::path& output_folder,
                         const std::string& lib_path) {
  return vrdl_protocol_test_pattern(ComPort(port), log_file, error_info, address, output_folder,
                                    library_folder(lib_path));
}

int ota_command(const std::string& package, const std::string& output, const std::string& script_lib,
                const std::string& log_file) {
  return Build_OTAFile(script_library(script_lib), package, output, log_file) == 0 ? 0 : 1;
}

}  // namespace vrdl

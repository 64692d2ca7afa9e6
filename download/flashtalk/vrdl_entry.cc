#include "flashtalk/vrdl_entry.h"

#include <functional>
#include <utility>

namespace vrdl {

EntryResult VRDL_Entry_result(const ComPort& port, const std::string& log_file, const VrdlCmdList& cmd_list,
                              const ErrorTable& error_info, const std::string& lib_path,
                              TransportFactory factory, EntryHooks hooks) {
  // The command list comes first among the further arguments: it is no
  // tool-folder candidate, so the log file lands in the current folder.
  auto entry = com_wrapper_result(std::function<EntryResult(Transport&, Logger&, VrdlCmdList, std::string)>(
                                      [error_info, hooks = std::move(hooks)](
                                          Transport& com, Logger& log, VrdlCmdList list, std::string lib) {
                                        EntryResult result;
                                        result.code = VRDL_Entry_body(com, log, list, error_info, lib, hooks,
                                                                      &result.reason);
                                        return result;
                                      }),
                                  error_info, std::move(factory));
  return entry(port, log_file, cmd_list, lib_path);
}

int VRDL_Entry(const ComPort& port, const std::string& log_file, const VrdlCmdList& cmd_list,
               const ErrorTable& error_info, const std::string& lib_path, TransportFactory factory,
               EntryHooks hooks) {
  return VRDL_Entry_result(port, log_file, cmd_list, error_info, lib_path, std::move(factory),
                           std::move(hooks))
      .code;
}

EntryResult vrdl_protocol_test_pattern_result(const ComPort& port, const std::string& log_file,
                                              const ErrorTable& error_info, std::uint32_t start_address,
                                              const std::filesystem::path& output_folder,
                                              const std::string& lib_path, TransportFactory factory) {
  // A number comes first among the further arguments: no tool-folder
  // candidate, so the log file lands in the current folder.
  auto entry = com_wrapper_result(
      std::function<void(Transport&, Logger&, std::uint32_t, std::filesystem::path, std::string)>(
          [](Transport& com, Logger& log, std::uint32_t addr, std::filesystem::path out, std::string lib) {
            vrdl_protocol_test_pattern_body(com, log, addr, out, lib);
          }),
      error_info, std::move(factory));
  return entry(port, log_file, start_address, output_folder, lib_path);
}

int vrdl_protocol_test_pattern(const ComPort& port, const std::string& log_file, const ErrorTable& error_info,
                               std::uint32_t start_address, const std::filesystem::path& output_folder,
                               const std::string& lib_path, TransportFactory factory) {
  return vrdl_protocol_test_pattern_result(port, log_file, error_info, start_address, output_folder, lib_path,
                                           std::move(factory))
      .code;
}

}  // namespace vrdl

#include "linkwire/soak_entry.h"

#include <functional>
#include <utility>

namespace vrdl {

EntryResult linkwire_test_pattern_result(const ComPort& port, const std::string& log_file,
                                         const ErrorTable& error_info, int cycles,
                                         const std::string& lib_path, TransportFactory factory) {
  // The cycle count comes first: a number is no tool-folder candidate, so the
  // log file lands in the current folder.
  auto entry = com_wrapper_result(std::function<void(Transport&, Logger&, int, std::string)>(
                                      [](Transport& com, Logger& log, int n, std::string lib) {
                                        linkwire_test_pattern_body(com, log, n, lib);
                                      }),
                                  error_info, std::move(factory));
  return entry(port, log_file, cycles, lib_path);
}

int linkwire_test_pattern(const ComPort& port, const std::string& log_file, const ErrorTable& error_info,
                          int cycles, const std::string& lib_path, TransportFactory factory) {
  return linkwire_test_pattern_result(port, log_file, error_info, cycles, lib_path, std::move(factory)).code;
}

int linkwire_exit_test(const ComPort& port, const std::string& log_file, const ErrorTable& error_info,
                       TransportFactory factory) {
  auto entry = com_wrapper(std::function<void(Transport&, Logger&)>(linkwire_exit_test_body), error_info,
                           std::move(factory));
  return entry(port, log_file);
}

}  // namespace vrdl

#include "Upgrade/upgrade_entry.h"

#include <functional>

#include "Upgrade/production.h"

namespace vrdl {

namespace {

// The upgrade, with the session's reason when its run failed.
EntryResult upgrade_with_reason(Transport& com_device, Logger& log, const std::string& script_dll,
                                const std::string& fw, int device_index, const ErrorTable& error_info) {
  Production production(fw, device_index, log);
  production.error_info = error_info;
  production.InitMaker(script_dll);
  production.SHOW(MSG_STATUS, "INITIAL...");
  production.Preprocess(com_device);
  EntryResult result;
  result.code = production.Upgrade_Firmware(false);
  if (result.code != 0 && production.vrdl) result.reason = production.vrdl->run_failure;
  return result;
}

}  // namespace

int UpgradeFW_body(Transport& com_device, Logger& log, const std::string& script_dll, const std::string& fw,
                   int device_index, const ErrorTable& error_info) {
  return upgrade_with_reason(com_device, log, script_dll, fw, device_index, error_info).code;
}

EntryResult UpgradeFW_result(const ComPort& port, const std::string& log_file, const std::string& script_dll,
                             const std::string& fw, int device_index, const ErrorTable& error_info,
                             TransportFactory factory) {
  auto entry = com_wrapper_result(
      std::function<EntryResult(Transport&, Logger&, std::string, std::string, int)>(
          [&error_info](Transport& com, Logger& log, std::string dll, std::string package, int index) {
            return upgrade_with_reason(com, log, dll, package, index, error_info);
          }),
      error_info, std::move(factory));
  return entry(port, log_file, script_dll, fw, device_index);
}

int UpgradeFW(const ComPort& port, const std::string& log_file, const std::string& script_dll,
              const std::string& fw, int device_index, const ErrorTable& error_info,
              TransportFactory factory) {
  return UpgradeFW_result(port, log_file, script_dll, fw, device_index, error_info, std::move(factory)).code;
}

}  // namespace vrdl

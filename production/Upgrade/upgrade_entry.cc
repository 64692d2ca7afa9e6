#include "Upgrade/upgrade_entry.h"

#include <functional>

#include "Upgrade/production.h"

namespace vrdl {

int UpgradeFW_body(Transport& com_device, Logger& log, const std::string& script_dll, const std::string& fw,
                   int device_index, const ErrorTable& error_info) {
  Production production(fw, device_index, log);
  production.error_info = error_info;
  production.InitMaker(script_dll);
  production.SHOW(MSG_STATUS, "INITIAL...");
  production.Preprocess(com_device);
  return production.Upgrade_Firmware(false);
}

EntryResult UpgradeFW_result(const ComPort& port, const std::string& log_file, const std::string& script_dll,
                             const std::string& fw, int device_index, const ErrorTable& error_info,
                             TransportFactory factory) {
  auto entry = com_wrapper_result(
      std::function<int(Transport&, Logger&, std::string, std::string, int)>(
          [&error_info](Transport& com, Logger& log, std::string dll, std::string package, int index) {
            return UpgradeFW_body(com, log, dll, package, index, error_info);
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

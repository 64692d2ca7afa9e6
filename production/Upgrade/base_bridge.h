// Calls into areas of the firmware object that arrive after this module's
// first part: partition data processing (Amend_FW_Data) and the package
// preparation (Prepare_FW_Build). Each call reaches the object's operation as
// soon as it exists; until then the data stays as read and the preparation
// fails.
#pragma once

#include <optional>
#include <string>

#include "Imgcraft/base_imgcraft.h"
#include "core/error.h"

namespace vrdl::upgrade_bridge {

template <class Object>
Bytes amend_fw_data(Object& self, const std::string& fw_file_name, Bytes fw_data) {
  if constexpr (requires { self.Amend_FW_Data(fw_file_name, fw_data); }) {
    return Bytes(self.Amend_FW_Data(fw_file_name, fw_data));
  } else {
    (void)self;
    (void)fw_file_name;
    return fw_data;
  }
}

template <class Object>
void prepare_fw_build(Object& self) {
  if constexpr (requires { self.Prepare_FW_Build(); }) {
    self.Prepare_FW_Build();
  } else {
    (void)self;
    throw Error("Prepare_FW_Build is not available in this build");
  }
}

}  // namespace vrdl::upgrade_bridge

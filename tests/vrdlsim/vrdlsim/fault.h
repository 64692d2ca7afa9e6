// Fault: one fault that the simulated device injects into its answer to a
// chosen command. A fault waits for the nth command with a matching code
// (counted from when it is injected), acts on that command once and is gone.
#pragma once

#include <cstdint>

#include "cmdlane/cmdlane_defs.h"

namespace vrdl::vrdlsim {

struct Fault {
  enum class Kind {
    bad_magic,     // the command is carried out; its response carries `value` as magic byte
    error_status,  // the command is not carried out; its response carries status `value`,
                   // and a read sends no data
    short_data,    // a read sends only the first `value` bytes of its answer
    silent,        // the command is not carried out and nothing at all is sent back
  };

  Kind kind = Kind::error_status;
  std::uint16_t vrdl_cmd = 0;  // command code it waits for; 0: any command
  int nth = 1;                 // 1: the next matching command, 2: the one after, ...
  std::uint32_t value = 0;

  // Kinds that do not apply to the command they fire on (a bad magic or an
  // error status on a read has no response to spoil) still count and are gone.
  static Fault bad_magic(std::uint16_t cmd, int nth = 1, std::uint8_t magic = 0xAB) {
    return {Kind::bad_magic, cmd, nth, magic};
  }
  static Fault error_status(std::uint16_t cmd, int nth = 1, std::uint8_t status = VRDL_STATUS_ERROR) {
    return {Kind::error_status, cmd, nth, status};
  }
  static Fault short_data(std::uint16_t cmd, std::uint32_t length, int nth = 1) {
    return {Kind::short_data, cmd, nth, length};
  }
  static Fault silent(std::uint16_t cmd, int nth = 1) { return {Kind::silent, cmd, nth, 0}; }
};

}  // namespace vrdl::vrdlsim

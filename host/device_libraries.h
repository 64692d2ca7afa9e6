// Where the device commands (download, soak) take their libraries from.
#pragma once

#include <string>

#include "wrapsmith/com_wrapper.h"

namespace vrdl {

// The folder of the math library: `lib_path`, or when empty the folder of
// the running program (never the current folder).
std::string library_folder(const std::string& lib_path);

// `factory`, with the USB access library taken from library_folder(lib_path)
// for a USB port, instead of the tool folder that the entry finds.
TransportFactory usb_library_beside_program(TransportFactory factory, const std::string& lib_path);

}  // namespace vrdl

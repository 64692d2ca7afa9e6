#include "host/device_libraries.h"

#include "core/native_library.h"

namespace vrdl {

// The math library lies beside the vrdl program.
std::string library_folder(const std::string& lib_path) {
  return lib_path.empty() ? program_folder().string() : lib_path;
}

// The USB access library is taken from where the math library is, not from
// the tool folder that the entry finds (the current folder for these
// entries): a library found in whatever folder the operator stands in would
// run its code with the operator's rights.
TransportFactory usb_library_beside_program(TransportFactory factory, const std::string& lib_path) {
  const std::string usb_dll = usb_library_in(library_folder(lib_path));
  return [factory = std::move(factory), usb_dll](const TransportRequest& request, Logger& log) {
    if (request.kind != TransportKind::kUsb) return factory(request, log);
    TransportRequest beside = request;
    beside.usb_dll = usb_dll;
    return factory(beside, log);
  };
}

}  // namespace vrdl

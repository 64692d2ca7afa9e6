#include "Diskpress/card_writer.h"

#include "core/native_library.h"

namespace vrdl {

std::shared_ptr<const CardWriterLibrary> load_card_writer_library(const std::string& path) {
  void* handle = open_native_library(path);
  auto lib = std::make_shared<CardWriterLibrary>();
  lib->path = path;
  try {
    resolve_native(handle, "Py_OpenDisk", lib->Py_OpenDisk);
    resolve_native(handle, "Py_DiskRead", lib->Py_DiskRead);
    resolve_native(handle, "Py_DiskWrite", lib->Py_DiskWrite);
    resolve_native(handle, "Py_CloseDisk", lib->Py_CloseDisk);
    resolve_native(handle, "Py_ShowMessage", lib->Py_ShowMessage);
    resolve_native(handle, "Py_PyThreadExit", lib->Py_PyThreadExit);
  } catch (...) {
    close_native_library(handle);
    throw;
  }
  return lib;
}

}  // namespace vrdl

#include "Vaultkit/script_library.h"

#include "core/native_library.h"

namespace vrdl {

std::shared_ptr<const ScriptLibrary> load_script_library(const std::string& path) {
  void* handle = open_native_library(path);
  auto lib = std::make_shared<ScriptLibrary>();
  lib->path = path;
  try {
    resolve_native(handle, "Py_OpenFirmware", lib->Py_OpenFirmware);
    resolve_native(handle, "Py_GetTempPath", lib->Py_GetTempPath);
    resolve_native(handle, "Py_ReadFileInFW", lib->Py_ReadFileInFW);
    resolve_native(handle, "Py_CloseFirmware", lib->Py_CloseFirmware);
    resolve_native(handle, "Py_AddFileToFW", lib->Py_AddFileToFW);
    resolve_native(handle, "Py_MemCmp", lib->Py_MemCmp);
    resolve_native(handle, "Py_ShowMessage", lib->Py_ShowMessage);
    resolve_native(handle, "Py_UpdateProgress", lib->Py_UpdateProgress);
  } catch (...) {
    close_native_library(handle);
    throw;
  }
  return lib;
}

}  // namespace vrdl

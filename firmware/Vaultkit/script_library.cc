#include "Vaultkit/script_library.h"

#include "core/native_library.h"

namespace vrdl {

std::shared_ptr<const ScriptLibrary> load_script_library(const std::string& path) {
  NativeLibrary library = NativeLibrary::open(path);
  auto lib = std::make_shared<ScriptLibrary>();
  lib->path = path;
  library.resolve("Py_OpenFirmware", lib->Py_OpenFirmware);
  library.resolve("Py_GetTempPath", lib->Py_GetTempPath);
  library.resolve("Py_ReadFileInFW", lib->Py_ReadFileInFW);
  library.resolve("Py_CloseFirmware", lib->Py_CloseFirmware);
  library.resolve("Py_AddFileToFW", lib->Py_AddFileToFW);
  library.resolve("Py_MemCmp", lib->Py_MemCmp);
  library.resolve("Py_ShowMessage", lib->Py_ShowMessage);
  library.resolve("Py_UpdateProgress", lib->Py_UpdateProgress);
  // Kept loaded for good: the functions are taken from it. A missing one
  // closes it again on the way out.
  library.release();
  return lib;
}

}  // namespace vrdl

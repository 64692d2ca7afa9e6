#include "Vaultkit/script_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

namespace {

template <typename Fn>
void resolve(void* handle, const char* name, Fn& out) {
  dlerror();
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    const char* why = dlerror();
    throw Error(why ? why : fmt::format("undefined symbol: {}", name), "OSError");
  }
  out = reinterpret_cast<Fn>(sym);
}

}  // namespace

std::shared_ptr<const ScriptLibrary> load_script_library(const std::string& path) {
  // dlopen searches the library path for a name without a slash; the file
  // meant is the one the caller checked, relative to the current folder.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Error(why ? why : "cannot load " + path, "OSError");
  }
  auto lib = std::make_shared<ScriptLibrary>();
  lib->path = path;
  try {
    resolve(handle, "Py_OpenFirmware", lib->Py_OpenFirmware);
    resolve(handle, "Py_GetTempPath", lib->Py_GetTempPath);
    resolve(handle, "Py_ReadFileInFW", lib->Py_ReadFileInFW);
    resolve(handle, "Py_CloseFirmware", lib->Py_CloseFirmware);
    resolve(handle, "Py_AddFileToFW", lib->Py_AddFileToFW);
    resolve(handle, "Py_MemCmp", lib->Py_MemCmp);
    resolve(handle, "Py_ShowMessage", lib->Py_ShowMessage);
    resolve(handle, "Py_UpdateProgress", lib->Py_UpdateProgress);
  } catch (...) {
    dlclose(handle);
    throw;
  }
  return lib;
}

}  // namespace vrdl

#include "Diskpress/card_writer.h"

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

std::shared_ptr<const CardWriterLibrary> load_card_writer_library(const std::string& path) {
  // dlopen searches the library path for a name without a slash; the file
  // meant is the one the caller checked, relative to the current folder.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Error(why ? why : "cannot load " + path, "OSError");
  }
  auto lib = std::make_shared<CardWriterLibrary>();
  lib->path = path;
  try {
    resolve(handle, "Py_OpenDisk", lib->Py_OpenDisk);
    resolve(handle, "Py_DiskRead", lib->Py_DiskRead);
    resolve(handle, "Py_DiskWrite", lib->Py_DiskWrite);
    resolve(handle, "Py_CloseDisk", lib->Py_CloseDisk);
    resolve(handle, "Py_ShowMessage", lib->Py_ShowMessage);
    resolve(handle, "Py_PyThreadExit", lib->Py_PyThreadExit);
  } catch (...) {
    dlclose(handle);
    throw;
  }
  return lib;
}

}  // namespace vrdl

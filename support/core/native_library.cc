#include "core/native_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include "core/error.h"

namespace vrdl {

void* open_native_library(const std::string& path) {
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Error(why ? why : "cannot load " + path, "OSError");
  }
  return handle;
}

void* native_symbol(void* handle, const char* name) {
  dlerror();
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    const char* why = dlerror();
    throw Error(why ? why : fmt::format("undefined symbol: {}", name), "OSError");
  }
  return sym;
}

void close_native_library(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

}  // namespace vrdl

/*
 * Wraps the real script library in functions that count a call and then forward it.
 * counting_library loads the real one into real(), copies its table and replaces six entries. The
 * wrappers are plain functions with no state of their own, so they reach the library and the
 * counters through two process-wide statics. A later counting_library call therefore redirects
 * tables handed out earlier as well.
 */
#include "counting_library.h"

#include <cstring>

namespace vrdl::testing_lib {

namespace {

std::shared_ptr<const ScriptLibrary>& real() {
  static std::shared_ptr<const ScriptLibrary> lib;
  return lib;
}

int open_fw(const char* path, uint8_t* buffer, uint8_t* image) {
  ++calls().count["Py_OpenFirmware"];
  // The call is counted even when its result is forced, though nothing is then opened.
  if (calls().open_result) return *calls().open_result;
  return real()->Py_OpenFirmware(path, buffer, image);
}
const char* temp_path() {
  ++calls().count["Py_GetTempPath"];
  return real()->Py_GetTempPath();
}
int read_fw(const uint8_t* image, const char* name, int offset, int size, uint8_t* buffer, int align) {
  ++calls().count["Py_ReadFileInFW"];
  return real()->Py_ReadFileInFW(image, name, offset, size, buffer, align);
}
int close_fw(const uint8_t* image) {
  ++calls().count["Py_CloseFirmware"];
  return real()->Py_CloseFirmware(image);
}
int add_fw(const uint8_t* image, const char* name, const uint8_t* buffer, int length) {
  ++calls().count["Py_AddFileToFW"];
  return real()->Py_AddFileToFW(image, name, buffer, length);
}
int mem_cmp(const uint8_t* p1, const uint8_t* p2, int size, int ignore_case) {
  ++calls().count["Py_MemCmp"];
  return real()->Py_MemCmp(p1, p2, size, ignore_case);
}

}  // namespace

Calls& calls() {
  static Calls c;
  return c;
}

std::shared_ptr<const ScriptLibrary> counting_library(const std::string& path) {
  real() = load_script_library(path);
  auto lib = std::make_shared<ScriptLibrary>(*real());
  lib->Py_OpenFirmware = open_fw;
  lib->Py_GetTempPath = temp_path;
  lib->Py_ReadFileInFW = read_fw;
  lib->Py_CloseFirmware = close_fw;
  lib->Py_AddFileToFW = add_fw;
  lib->Py_MemCmp = mem_cmp;
  // This also clears open_result, so a test must force a result after this call.
  calls() = Calls{};
  return lib;
}

}  // namespace vrdl::testing_lib

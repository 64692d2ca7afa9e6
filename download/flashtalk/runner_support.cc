#include "flashtalk/runner_support.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/error.h"

namespace vrdl::flashtalk_detail {

int required_code(const ErrorTable& error_info, const std::string& text) {
  if (!error_info.contains(text)) throw Error(fmt::format("the error table has no code for \"{}\"", text));
  const int code = error_info.get(text, 1);
  return code == 0 ? 1 : code;
}

int failure_code_for(const ErrorTable& error_info, const std::string& text) {
  if (error_info.contains(text)) return required_code(error_info, text);
  return required_code(error_info, "OPERATION FAIL");
}

std::string program_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path().string() : exe.parent_path().string();
}

}  // namespace vrdl::flashtalk_detail

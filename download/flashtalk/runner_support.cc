/*
 * Turns result texts into numeric codes from the error table, and throws an Error naming the text
 * when neither the text nor, where one is allowed, the general failure text stands in the table.
 */
#include "flashtalk/runner_support.h"

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl::flashtalk_detail {

namespace {

void require(const ErrorTable& error_info, const std::string& text) {
  if (!error_info.contains(text)) throw Error(fmt::format("the error table has no code for \"{}\"", text));
}

}  // namespace

int required_code(const ErrorTable& error_info, const std::string& text) {
  require(error_info, text);
  return error_info.failure_code(text);
}

int failure_code_for(const ErrorTable& error_info, const std::string& text) {
  // The fallback is required only where it is used.
  if (!error_info.contains(text)) require(error_info, "OPERATION FAIL");
  return error_info.failure_code(text, "OPERATION FAIL");
}

}  // namespace vrdl::flashtalk_detail

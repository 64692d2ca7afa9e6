/*
 * Maps an exception to a kind name by its dynamic type, taking an Error's own kind as it stands.
 */
#include "core/error.h"

#include <new>
#include <system_error>

namespace vrdl {

Error::Error(const std::string& text, std::string kind)
    : std::runtime_error(text), kind_(std::move(kind)) {}

std::string error_kind(const std::exception& e) {
  if (auto* v = dynamic_cast<const Error*>(&e)) return v->kind();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  // Derived types match too: std::filesystem::filesystem_error gives "OSError", a plain
  // std::runtime_error "Exception".
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  return "Exception";
}

}  // namespace vrdl

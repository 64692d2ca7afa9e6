// The one exception type of the system. what() is exactly the failure text
// that callers match on ("DLL OPEN FALID", "COM PORT DISCONNECT", ...); kind()
// is a stable name of the sort of failure, shown by the decorator as
// "%s(%s)" % (kind, text).
#pragma once

#include <stdexcept>
#include <string>

namespace vrdl {

class Error : public std::runtime_error {
 public:
  // Kinds in use: "Exception" (a failure text of the system), "IOError"
  // (files, ports, devices), "ValueError" (bad arguments or input data),
  // "IndexError" (lengths beyond a buffer), "OSError" (loader and OS calls).
  explicit Error(const std::string& text, std::string kind = "Exception");

  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// The kind of any exception: Error::kind(), or a fixed name for the standard
// library's own exceptions.
std::string error_kind(const std::exception& e);

}  // namespace vrdl

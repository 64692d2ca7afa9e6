#include "core/same_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/error.h"

namespace vrdl {

void refuse_output_over_inputs(const std::filesystem::path& output, const std::string& output_role,
                               std::span<const RunInput> inputs) {
  struct stat out {};
  if (output.empty() || ::stat(output.c_str(), &out) != 0) return;
  for (const RunInput& input : inputs) {
    struct stat in {};
    if (input.path.empty() || ::stat(input.path.c_str(), &in) != 0) continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw Error(fmt::format("{}: the {} is the {} {}; refusing to overwrite it", output.string(), output_role,
                              input.role, input.path.string()),
                  "ValueError");
  }
}

}  // namespace vrdl

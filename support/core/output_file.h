// The temporary file from which an output takes its place by rename. It is
// made with the mode the output is to end with, so that the rename gives
// the output the permissions an operator expects of any file a tool writes.
#pragma once

#include <filesystem>
#include <string>

namespace vrdl {

// Makes a new, empty file "<output's name>.tmp-XXXXXX" in `output`'s folder,
// open for reading and writing (close-on-exec), and sets `path` to its name.
// Its mode is the one `output` is to have once the file is renamed over it:
// an existing regular file's own permission bits (as cp keeps them when it
// overwrites), else what a new file gets (0666 less the umask, or the
// folder's default ACL). Returns the descriptor, or -1 with errno set when
// no file could be made (nothing is left behind then).
int create_output_temp(const std::filesystem::path& output, std::string& path);

}  // namespace vrdl

// Writing a finished file so that a reader never sees part of it: the data
// goes to a temporary file beside the destination, which takes the
// destination's place only once every byte is written and flushed to disk.
#pragma once

#include <filesystem>
#include <span>

#include "core/bytes.h"

namespace vrdl {

// Makes `output` hold exactly `data`, with the mode OutputTemp gives (an
// existing file's own, else 0666 less the umask). An OutputTemp in the
// destination's folder (a symbolic link at `output` is followed) is written
// (every write checked), fsync'ed and put in the destination's place. Throws
// Error ("IOError") naming `output` and the cause on any failure, also when
// `output` is not a regular file; `output` is then as it was before the call
// and the temporary file is gone.
void write_file_atomically(const std::filesystem::path& output, ByteView data);
// The same for the file made of `pieces` one after the other, written
// with gathered writes (never copied together first).
void write_pieces_atomically(const std::filesystem::path& output, std::span<const ByteView> pieces);

// Throws Error ("ValueError") when `output` is the file `input` (the same
// file, also through another path or a link), so that writing it would
// destroy what is being read.
void refuse_output_over_input(const std::filesystem::path& output, const std::filesystem::path& input);

}  // namespace vrdl

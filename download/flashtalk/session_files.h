// The files the memory and storage commands name: data sources, read as
// given, and dump files, written as every output of the run is (whole or not
// at all, a symbolic link followed to the file it leads to).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/run_files.h"

namespace vrdl::flashtalk_detail {

// What a dump file is to the run, for the refusals' texts.
inline constexpr const char* kDumpRole = "dump file";

// The size of `path` when it names an existing regular file (a symbolic
// link to one counts); none otherwise.
std::optional<std::uint64_t> regular_file_size(const std::string& path);

// The first `length` bytes of the file `path`. Throws Error (kind "IOError")
// when it cannot be opened or ends before `length` bytes.
Bytes read_source_file(const std::string& path, std::uint64_t length);

// Makes `path` hold exactly `data` through the run's writer (OutputWriter):
// a temporary file beside it, flushed and renamed, so that a failed read or
// write leaves the old file as it was. Refused as RunFiles::check_write
// refuses (over a file of `run`, not a regular file); a failed write throws
// Error (kind "IOError") naming the file and the reason.
void write_dump_file(RunFiles& run, const std::string& path, ByteView data);

// Checks, without reading it, that the data file `path` can be read: its
// size when it names an existing regular file that opens for reading.
// Missing: Error with `missing_format` filled with the path (the command's
// own text, "File %s NOT exist!"); present but unreadable: Error (kind
// "IOError") naming the file and the reason.
std::uint64_t readable_file_size(const std::string& path, const char* missing_format);

// Checks that a dump file could be made at `path`: its folder exists and
// nothing but a regular file stands at `path` (a symbolic link followed),
// else Error (kind "IOError") naming the file and the fault, or what stands
// there by its kind. Creates nothing.
void check_dump_place(const std::string& path);

}  // namespace vrdl::flashtalk_detail

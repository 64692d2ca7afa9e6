// The files the memory and storage commands name: data sources, read as
// given, and dump files, which are created without following a symbolic link
// at the final component (a link planted where a dump is expected would
// otherwise redirect device data over any file the user may write).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace vrdl::flashtalk_detail {

// The size of `path` when it names an existing regular file (a symbolic
// link to one counts); none otherwise.
std::optional<std::uint64_t> regular_file_size(const std::string& path);

// The first `length` bytes of the file `path`. Throws Error (kind "IOError")
// when it cannot be opened or ends before `length` bytes.
Bytes read_source_file(const std::string& path, std::uint64_t length);

// Creates `path` or replaces its contents with `data`. A symbolic link at
// `path` is refused, as is any failure to open or write: Error (kind
// "IOError") naming the file and the reason.
void write_dump_file(const std::string& path, ByteView data);

// Checks, without reading it, that the data file `path` can be read: its
// size when it names an existing regular file that opens for reading.
// Missing: Error with `missing_format` filled with the path (the command's
// own text, "File %s NOT exist!"); present but unreadable: Error (kind
// "IOError") naming the file and the reason.
std::uint64_t readable_file_size(const std::string& path, const char* missing_format);

// Checks that a dump file could be made at `path`: its folder exists and
// nothing but a regular file stands at `path`. Throws Error (kind "IOError")
// naming the file and the fault. Creates nothing.
void check_dump_place(const std::string& path);

}  // namespace vrdl::flashtalk_detail

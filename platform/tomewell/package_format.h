// The firmware package file format of libTomewell.so and vrdl-pack: one
// SQLite file with three tables (see FORMAT.md for the whole description).
//
//   package_header (magic, format_version, label, image_length, image_crc32)
//       exactly one row; magic "VRDL-TOMEWELL-PACKAGE", format_version 1.
//   package_image (id INTEGER PRIMARY KEY, data BLOB)
//       the row with id 1 holds the package database image: itself a SQLite
//       database file of at most 1 MiB with the keyword tables and FileTable.
//   inner_files (id INTEGER PRIMARY KEY, name TEXT UNIQUE, data BLOB)
//       one row per inner file, read in pieces through incremental blob I/O.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/error.h"
#include "tomewell/tomewell_abi.h"

namespace vrdl::tomewell {

inline constexpr std::string_view kPackageMagic = "VRDL-TOMEWELL-PACKAGE";
inline constexpr std::int64_t kFormatVersion = 1;
inline constexpr std::size_t kMaxImageLength = TOMEWELL_DB_BUFFER_SIZE;
// The most an inner file may hold: the firmware object reads each inner file
// into a buffer of this size and refuses a package with a bigger one.
inline constexpr std::uint64_t kMaxInnerFileLength = 16777216;

inline constexpr const char* kHeaderTable = "package_header";
inline constexpr const char* kImageTable = "package_image";
inline constexpr const char* kFilesTable = "inner_files";

// The keyword table of the database image that lists the inner files, and
// its four columns (label, name, length in bytes, note).
inline constexpr const char* kFileTable = "FileTable";
inline constexpr const char* kFileTableColumns[4] = {"FileLabel", "FileName", "FileLength", "FileNote"};

// Statements that create the package file's tables in an empty database.
extern const char* const kPackageSchema;

// A failure of package handling. code() is the TOMEWELL_ERR_* value that the
// library returns for it.
class PackageError : public Error {
 public:
  PackageError(int code, const std::string& text, std::string kind = "ValueError")
      : Error(text, std::move(kind)), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// CRC-32 (zlib's polynomial) of the database image, as the header stores it.
std::uint32_t image_crc32(ByteView image);

// `name` as a quoted SQL identifier: "name" with every " doubled. Throws
// Error("ValueError") for a name with a NUL character, which SQL cannot hold.
std::string quote_identifier(std::string_view name);

// The path to give sqlite3_open_v2 for a file system path: SQLite here reads
// names beginning with "file:" as URIs, so such a relative name gets "./".
std::string sqlite_file_name(const std::string& path);

// sqlkit::restrict_connection, a refusal thrown as
// PackageError(TOMEWELL_ERR_OPEN) "SQLite refused <setting>".
void restrict_connection(sqlite3* db);

}  // namespace vrdl::tomewell

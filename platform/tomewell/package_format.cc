/*
 * Holds the SQL that creates the package tables, the image checksum, and small adapters that fit
 * identifiers, paths and connection limits to this package's rules and errors.
 */
#include "tomewell/package_format.h"

#include <zlib.h>

#include <climits>

#include "sqlkit/sqlkit.h"

namespace vrdl::tomewell {

const char* const kPackageSchema =
    "CREATE TABLE package_header ("
    " magic TEXT NOT NULL, format_version INTEGER NOT NULL, label TEXT NOT NULL,"
    " image_length INTEGER NOT NULL, image_crc32 INTEGER NOT NULL);"
    "CREATE TABLE package_image (id INTEGER PRIMARY KEY, data BLOB NOT NULL);"
    "CREATE TABLE inner_files (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, data BLOB NOT NULL);";

std::uint32_t image_crc32(ByteView image) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::uint8_t* p = image.data();
  std::size_t left = image.size();
  while (left > 0) {
    // zlib takes the length as a uInt, so a longer image goes in as slices that continue one
    // running CRC; an empty image yields 0.
    auto n = static_cast<uInt>(left > UINT_MAX ? UINT_MAX : left);
    crc = crc32(crc, p, n);
    p += n;
    left -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

std::string quote_identifier(std::string_view name) { return sqlkit::quote_identifier(name, "a table name"); }

std::string sqlite_file_name(const std::string& path) {
  // Only a leading match counts: "file:a" becomes "./file:a", while "/tmp/file:a" passes
  // unchanged.
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

void restrict_connection(sqlite3* db) {
  if (const char* refused = sqlkit::restrict_connection(db))
    throw PackageError(TOMEWELL_ERR_OPEN, std::string("SQLite refused ") + refused, "OSError");
}

}  // namespace vrdl::tomewell

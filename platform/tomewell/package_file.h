// PackageFile: one package file opened read-only (package_format.h). It
// checks the header on open, hands out the database image whole and the
// inner files in pieces, and never writes the file. Not thread-safe: one
// caller at a time (the library locks around it).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "tomewell/package_format.h"

namespace vrdl::tomewell {

struct InnerFileEntry {
  std::string name;
  std::int64_t length = 0;
};

class PackageFile {
 public:
  // Opens `path` read-only and checks its header (one row, the magic, the
  // format version, an image length of 1 to 1 MiB). Throws PackageError
  // naming the file: TOMEWELL_ERR_OPEN when it cannot be opened,
  // TOMEWELL_ERR_FORMAT when it is not a package of this format.
  explicit PackageFile(const std::string& path);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& label() const { return label_; }
  std::int64_t format_version() const { return format_version_; }
  std::int64_t image_length() const { return image_length_; }

  // Copies the database image to the start of `dst` and returns its length.
  // Throws PackageError(TOMEWELL_ERR_DATABASE) when the image is missing, its
  // stored length differs from the header's, it does not fit `dst`, or its
  // CRC-32 does not match; `dst` may then hold part of it.
  std::size_t read_image(MutableByteView dst);

  // The inner files in stored order.
  std::vector<InnerFileEntry> files();

  // Length of the inner file `name`; nullopt when the package lacks it.
  std::optional<std::int64_t> file_length(std::string_view name);

  // Copies bytes of the inner file `name` from `offset` to the start of `dst`,
  // as many as both allow, reading only those bytes from the file. Returns
  // the count (0 when `offset` is at or beyond the end), nullopt when the
  // package lacks the file. Throws PackageError(TOMEWELL_ERR_READ) on a read
  // failure.
  std::optional<std::size_t> read_file(std::string_view name, std::uint64_t offset, MutableByteView dst);

 private:
  std::optional<sqlite3_int64> file_rowid(std::string_view name);
  // The open blob of inner file `name`, or null when there is none; the
  // caller closes it. Throws when the file exists but cannot be opened.
  sqlite3_blob* open_file_blob(std::string_view name);
  [[noreturn]] void fail(int code, const std::string& what);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::string label_;
  std::int64_t format_version_ = 0;
  std::int64_t image_length_ = 0;
  std::uint32_t image_crc32_ = 0;
};

}  // namespace vrdl::tomewell

/*
 * Opens a package read-only and serves its database image and inner files over one SQLite
 * connection, db_. The constructor checks the header and keeps its values, against which
 * read_image() later tests the stored image. Inner files are reached by name: file_rowid() finds
 * the row, open_file_blob() opens its data, and file_length() and read_file() work on that handle.
 * An unknown name gives an empty result, while unreadable content throws PackageError through
 * fail().
 */
#include "tomewell/package_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "sqlkit/sqlkit.h"

namespace vrdl::tomewell {

namespace {

using sqlkit::Blob;
using sqlkit::Stmt;

// SQL NULL becomes an empty text. The text is fetched before its size because the fetch may
// convert the value, and the size must be that of the converted form.
std::string column_text(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

}  // namespace

// Only the open code is reported as kind "IOError"; read errors, too, are of kind "ValueError".
void PackageFile::fail(int code, const std::string& what) {
  throw PackageError(code, fmt::format("{}: {}", path_, what), code == TOMEWELL_ERR_OPEN ? "IOError" : "ValueError");
}

PackageFile::PackageFile(const std::string& path) : path_(path) {
  int rc = sqlite3_open_v2(sqlite_file_name(path).c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    // Without memory for a connection db_ is null and only the result code can be explained. The
    // text is copied before the close, which would invalidate it.
    std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    fail(TOMEWELL_ERR_OPEN, "cannot open: " + why);
  }
  // A constructor that throws gets no destructor call, so the catch block must close the
  // connection. The statement lives inside the try block and is therefore gone by then, as
  // sqlite3_close() requires.
  try {
    restrict_connection(db_);
    sqlkit::forbid_attach(db_);
    // Inner files are read straight from a memory map of the package, which
    // spares the page-cache copy of each large blob read.
    sqlite3_exec(db_, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    sqlite3_stmt* raw = nullptr;
    rc = sqlite3_prepare_v2(db_,
                            "SELECT magic, format_version, label, image_length, image_crc32 FROM package_header",
                            -1, &raw, nullptr);
    Stmt st(raw);
    // sqlite3_open_v2() does not check the content, so a file of another kind can get this far and
    // fails here for want of a readable header table.
    if (rc != SQLITE_OK) fail(TOMEWELL_ERR_FORMAT, std::string("not a package file: ") + sqlite3_errmsg(db_));
    rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW) {
      if (rc == SQLITE_DONE) fail(TOMEWELL_ERR_FORMAT, "package header is empty");
      fail(TOMEWELL_ERR_FORMAT, std::string("package header unreadable: ") + sqlite3_errmsg(db_));
    }
    if (column_text(st.get(), 0) != kPackageMagic) fail(TOMEWELL_ERR_FORMAT, "wrong magic in package header");
    format_version_ = sqlite3_column_int64(st.get(), 1);
    // The column type is tested as well, because the integer read above would turn a text such as
    // "1x" into 1.
    if (sqlite3_column_type(st.get(), 1) != SQLITE_INTEGER || format_version_ != kFormatVersion)
      fail(TOMEWELL_ERR_FORMAT,
           fmt::format("package format version {} is not {}", column_text(st.get(), 1), kFormatVersion));
    label_ = column_text(st.get(), 2);
    image_length_ = sqlite3_column_int64(st.get(), 3);
    if (image_length_ < 1 || image_length_ > static_cast<std::int64_t>(kMaxImageLength))
      fail(TOMEWELL_ERR_FORMAT, fmt::format("database image length {} is outside 1 to {}", image_length_,
                                            kMaxImageLength));
    image_crc32_ = static_cast<std::uint32_t>(sqlite3_column_int64(st.get(), 4));
    // With a second row it would be open which header applies, so exactly one is accepted.
    if (sqlite3_step(st.get()) != SQLITE_DONE) fail(TOMEWELL_ERR_FORMAT, "package header has more than one row");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

PackageFile::~PackageFile() { sqlite3_close(db_); }

// Copies the image into `dst` and returns its length; `dst` may be larger, and the rest stays
// untouched. Length and room are tested before the read, the CRC-32 after it, so on a mismatch
// `dst` already holds the bad bytes and must not be used.
std::size_t PackageFile::read_image(MutableByteView dst) {
  sqlite3_blob* raw = nullptr;
  if (sqlite3_blob_open(db_, "main", kImageTable, "data", 1, 0, &raw) != SQLITE_OK) {
    std::string why = sqlite3_errmsg(db_);
    sqlite3_blob_close(raw);
    fail(TOMEWELL_ERR_DATABASE, "no database image: " + why);
  }
  Blob blob(raw);
  std::int64_t stored = sqlite3_blob_bytes(blob.get());
  if (stored != image_length_)
    fail(TOMEWELL_ERR_DATABASE,
         fmt::format("database image holds {} bytes, the header says {}", stored, image_length_));
  if (static_cast<std::uint64_t>(stored) > dst.size())
    fail(TOMEWELL_ERR_DATABASE, fmt::format("database image of {} bytes does not fit {}", stored, dst.size()));
  if (sqlite3_blob_read(blob.get(), dst.data(), static_cast<int>(stored), 0) != SQLITE_OK)
    fail(TOMEWELL_ERR_DATABASE, std::string("database image unreadable: ") + sqlite3_errmsg(db_));
  auto n = static_cast<std::size_t>(stored);
  if (image_crc32(dst.first(n)) != image_crc32_) fail(TOMEWELL_ERR_DATABASE, "database image CRC-32 mismatch");
  return n;
}

// Lists the files in order of their row ids, with lengths in bytes.
std::vector<InnerFileEntry> PackageFile::files() {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name, length(data) FROM inner_files ORDER BY id", -1, &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    fail(TOMEWELL_ERR_FORMAT, std::string("inner file list unreadable: ") + sqlite3_errmsg(db_));
  }
  Stmt st(raw);
  std::vector<InnerFileEntry> out;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
    out.push_back({column_text(st.get(), 0), sqlite3_column_int64(st.get(), 1)});
  if (rc != SQLITE_DONE) fail(TOMEWELL_ERR_READ, std::string("inner file list unreadable: ") + sqlite3_errmsg(db_));
  return out;
}

std::optional<sqlite3_int64> PackageFile::file_rowid(std::string_view name) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT id FROM inner_files WHERE name = ?1", -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    fail(TOMEWELL_ERR_FORMAT, std::string("inner file list unreadable: ") + sqlite3_errmsg(db_));
  }
  Stmt st(raw);
  sqlite3_bind_text64(st.get(), 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(TOMEWELL_ERR_READ, std::string("inner file list unreadable: ") + sqlite3_errmsg(db_));
  return sqlite3_column_int64(st.get(), 0);
}

// Returns null for an unknown name. The caller owns the handle; both callers wrap it in a Blob at
// once.
sqlite3_blob* PackageFile::open_file_blob(std::string_view name) {
  auto rowid = file_rowid(name);
  if (!rowid) return nullptr;
  sqlite3_blob* raw = nullptr;
  if (sqlite3_blob_open(db_, "main", kFilesTable, "data", *rowid, 0, &raw) != SQLITE_OK) {
    sqlite3_blob_close(raw);
    fail(TOMEWELL_ERR_READ, fmt::format("inner file {} unreadable: {}", name, sqlite3_errmsg(db_)));
  }
  return raw;
}

// The length comes from the open handle, so the content is not copied.
std::optional<std::int64_t> PackageFile::file_length(std::string_view name) {
  Blob blob(open_file_blob(name));
  if (!blob) return std::nullopt;
  return sqlite3_blob_bytes(blob.get());
}

std::optional<std::size_t> PackageFile::read_file(std::string_view name, std::uint64_t offset, MutableByteView dst) {
  Blob blob(open_file_blob(name));
  if (!blob) return std::nullopt;
  auto length = static_cast<std::uint64_t>(sqlite3_blob_bytes(blob.get()));
  // 0 means the end of a known file, in contrast to nullopt for an unknown name. With 100 bytes
  // stored, offset 90 and room for 32, the call reads 10; offset 100 gives 0.
  if (offset >= length) return 0;
  // Blob lengths and offsets are ints in SQLite, so both fit once past the test above.
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, dst.size()));
  if (n > 0 && sqlite3_blob_read(blob.get(), dst.data(), static_cast<int>(n), static_cast<int>(offset)) != SQLITE_OK)
    fail(TOMEWELL_ERR_READ, fmt::format("inner file {} unreadable: {}", name, sqlite3_errmsg(db_)));
  return n;
}

}  // namespace vrdl::tomewell

/*
 * Turns a package database image into an in-memory SQLite connection and runs statements on it.
 * open_image_database copies the image, restricts the connection and checks the content before it
 * hands the connection over; a failure on the way throws. A Statement is then used in a fixed
 * order: construct, bind, step, read columns. It borrows the connection, which must outlive it.
 */
#include "Vaultkit/image_db.h"

#include <cstring>
#include <memory>

#include "core/error.h"
#include "sqlkit/sqlkit.h"

namespace vrdl::imagedb {

namespace {

[[noreturn]] void fail(sqlite3* db) { throw Error(sqlite3_errmsg(db), "DatabaseError"); }

}  // namespace

sqlite3* open_image_database(ByteView image) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the close. SQLite leaves raw
    // null when it cannot allocate a connection.
    std::string why = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    throw Error(why, "DatabaseError");
  }
  sqlkit::Db db(raw);
  if (const char* refused = sqlkit::restrict_connection(db.get()))
    throw Error(std::string("SQLite refused ") + refused, "DatabaseError");

  // SQLite owns the copy (FREEONCLOSE) and may grow it (RESIZEABLE), since
  // AddFWBinFile inserts rows into FileTable.
  auto size = static_cast<sqlite3_int64>(image.size());
  // sqlite3_malloc64(0) returns null, which would pass for out of memory, so an empty image asks
  // for one byte.
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.empty() ? 1 : image.size()));
  if (!copy) throw Error("out of memory", "DatabaseError");
  if (!image.empty()) std::memcpy(copy, image.data(), image.size());
  // With FREEONCLOSE SQLite frees the copy even when this call fails, so the error path must not
  // free it again.
  if (sqlite3_deserialize(db.get(), "main", copy, size, size,
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
    fail(db.get());
  // Must follow the load: sqlite3_deserialize runs an ATTACH internally.
  sqlkit::forbid_attach(db.get());

  // A damaged image shows here rather than in some later query.
  Statement check(db.get(), "PRAGMA quick_check");
  while (check.step()) {
    auto v = check.column(0);
    auto* text = std::get_if<std::string>(&v);
    if (!text || *text != "ok") throw Error(text ? *text : "database image check failed", "DatabaseError");
  }
  return db.release();
}

std::string quote_identifier(std::string_view name) { return sqlkit::quote_identifier(name, "a keyword"); }

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) {
    // A constructor that throws gets no destructor call, so the cleanup happens here; finalizing
    // null does nothing.
    sqlite3_finalize(st_);
    st_ = nullptr;
    fail(db);
  }
}

Statement::~Statement() { sqlite3_finalize(st_); }

// SQLITE_TRANSIENT makes SQLite copy text and blobs, so `v` may die after the call. A null data
// pointer would bind SQL NULL, hence the static byte for an empty blob.
void Statement::bind(int i, const CellValue& v) {
  static const std::uint8_t empty = 0;
  int rc = std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return sqlite3_bind_null(st_, i);
        else if constexpr (std::is_same_v<T, long long>) return sqlite3_bind_int64(st_, i, x);
        else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(st_, i, x);
        else if constexpr (std::is_same_v<T, std::string>)
          return sqlite3_bind_text64(st_, i, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else return sqlite3_bind_blob64(st_, i, x.empty() ? &empty : x.data(), x.size(), SQLITE_TRANSIENT);
      },
      v);
  if (rc != SQLITE_OK) fail(db_);
}

// Stop at false: another sqlite3_step would run the statement again from the start.
bool Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

int Statement::columns() const { return sqlite3_column_count(st_); }

CellValue Statement::column(int i) const {
  switch (sqlite3_column_type(st_, i)) {
    case SQLITE_INTEGER:
      return static_cast<long long>(sqlite3_column_int64(st_, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(st_, i);
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, the order SQLite asks for; using the count
      // keeps embedded NULs.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
      return Bytes(p, p + sqlite3_column_bytes(st_, i));
    }
    default:
      return std::monostate{};
  }
}

CellRow Statement::row() const {
  CellRow out;
  int n = columns();
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(column(i));
  return out;
}

}  // namespace vrdl::imagedb

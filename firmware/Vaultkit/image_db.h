// The in-memory package database of FirmwareScript: opening one from a
// package database image, and running statements on it. The image comes from
// outside, so it is loaded as data (sqlite3_deserialize), never by running
// SQL text taken from it, on a connection that cannot attach files or run
// the image's triggers. Every failure of the database is an Error of kind
// "DatabaseError" whose text is SQLite's message.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "Vaultkit/cell_value.h"
#include "core/bytes.h"

namespace vrdl::imagedb {

// A new in-memory database holding a copy of `image`, checked whole
// (PRAGMA quick_check). The caller owns the connection (sqlite3_close).
sqlite3* open_image_database(ByteView image);

// `name` as a quoted SQL identifier, every " doubled: any keyword names its
// own table and nothing else. Throws Error("ValueError") for a NUL in it.
std::string quote_identifier(std::string_view name);

// One prepared statement. Values go in only as bound parameters.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds parameter `i` (from 1).
  void bind(int i, const CellValue& v);
  // Advances: true with a row to read, false at the end.
  bool step();
  int columns() const;
  CellValue column(int i) const;
  CellRow row() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace vrdl::imagedb

// SQLite connections that read data from outside (a package file, a package
// database image): the settings that keep such data from running anything,
// and owners that close SQLite's handles. Each caller turns a refusal into
// its own kind of error.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace vrdl::sqlkit {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
struct BlobCloser {
  void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;
using Blob = std::unique_ptr<sqlite3_blob, BlobCloser>;

// `name` as a quoted SQL identifier, every " doubled: any name from outside
// names its own table and nothing else. A name with a NUL character, which
// SQL cannot hold, throws Error (kind "ValueError") "<what> cannot hold a NUL
// character".
std::string quote_identifier(std::string_view name, std::string_view what);

// Puts `db` into its safe settings: defensive mode (no writes to the schema
// or to shadow tables), an untrusted schema (its views and triggers may call
// no function with side effects), triggers and views off, no extensions.
// Returns the name of the first setting that SQLite refused ("defensive
// mode", "untrusted schema", "triggers off", "views off", "extensions off"),
// or nullptr when every one holds.
[[nodiscard]] const char* restrict_connection(sqlite3* db);

// Refuses ATTACH and DETACH on `db` from now on, so that no statement
// reaches another file. sqlite3_deserialize attaches its image internally,
// so a connection that takes one calls this afterwards.
void forbid_attach(sqlite3* db);

}  // namespace vrdl::sqlkit

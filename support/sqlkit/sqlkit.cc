/*
 * Quotes names for use in SQL text and locks down a SQLite connection: restrict_connection
 * switches settings and reads each one back, while forbid_attach sets a limit and an authorizer.
 */
#include "sqlkit/sqlkit.h"

#include <fmt/format.h>

#include "core/error.h"

namespace vrdl::sqlkit {

namespace {

// SQLite calls this while it compiles a statement; SQLITE_DENY makes that compilation fail with an
// error.
int deny_attach(void*, int action, const char*, const char*, const char*, const char*) {
  return (action == SQLITE_ATTACH || action == SQLITE_DETACH) ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

std::string quote_identifier(std::string_view name, std::string_view what) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '\0') throw Error(fmt::format("{} cannot hold a NUL character", what), "ValueError");
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

const char* restrict_connection(sqlite3* db) {
  struct Setting {
    int op;
    int value;
    const char* name;
  };
  static const Setting settings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode"},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "untrusted schema"},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, "triggers off"},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0, "views off"},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "extensions off"},
  };
  for (const auto& s : settings) {
    // Receives the value in force after the call. It starts at -1, which equals no wanted value,
    // so a setting SQLite did not report counts as refused.
    int now = -1;
    if (sqlite3_db_config(db, s.op, s.value, &now) != SQLITE_OK || now != s.value) return s.name;
  }
  return nullptr;
}

void forbid_attach(sqlite3* db) {
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  // A connection has one authorizer, so this replaces one set earlier.
  sqlite3_set_authorizer(db, deny_attach, nullptr);
}

}  // namespace vrdl::sqlkit

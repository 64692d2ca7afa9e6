/*
 * Turns a JSON manifest into a package that is itself an SQLite database. Control runs one way:
 * the manifest is parsed and checked into tables and files, the tables and a generated FileTable
 * become a serialized in-memory database, and that image goes with a header and the inner files
 * into a temporary file that is finally renamed to the output. Cell values are loaded while the
 * manifest is read, but inner files are only measured then and streamed at the end, so the length
 * noted early governs the later copy. Failures are thrown as Error, which leaves the output as it
 * was.
 */
#include "tomewell/package_builder.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/output_file.h"
#include "core/run_files.h"
#include "sqlkit/sqlkit.h"
#include "tomewell/package_format.h"

namespace vrdl::tomewell {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using Cell = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

// One keyword table as checked by read_tables and written by insert_rows. Once accepted, each row
// holds exactly `columns` cells, and insert_rows indexes the rows on that promise without checking
// again.
struct Table {
  std::string name;
  std::string field;  // where it stands in the manifest, for errors
  // 0 only while read_tables has not settled the width; 1 or more afterwards.
  std::size_t columns = 0;
  std::vector<std::vector<Cell>> rows;
};

// One entry of "files". `length` is the size measured by read_files; copy_inner_file reserves and
// copies exactly that many bytes, even if the source has grown since.
struct InnerFile {
  std::string field;
  std::string name;
  std::string label;
  std::string note;
  fs::path source;
  std::uint64_t length = 0;
};

constexpr std::size_t kCopyChunk = 1 << 20;

using sqlkit::Db;
using sqlkit::Stmt;

// The subtype of the binary value that stands, in a parsed manifest, for an
// integer that fits no 64-bit number: the JSON reader would make it a real
// (99999999999999999999999 as 1e23), which a manifest must never get from an
// integer.
constexpr std::uint64_t kWideInteger = 0x494E54;

// The JSON reader with that one change: an integer literal it would turn
// into a real is kept as its digits, for the field check to refuse.
class ManifestParser : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  // Hides the base method, which is not virtual; it takes effect because sax_parse is a template
  // that calls the handler through its own type. "1e3" and "2.0" hold one of the marks and stay
  // reals. "-9223372036854775809" holds none, so it was an integer too wide for 64 bits and is
  // kept as text.
  bool number_float(number_float_t val, const string_t& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
      // JSON text has no binary values of its own, so a binary in the parsed document can only
      // come from here.
      binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kWideInteger);
      return binary(digits);
    }
    return json_sax_dom_parser::number_float(val, text);
  }
};

// Names a member in the manifest's own spelling: base `tables` and key `A B` give `tables["A B"]`.
// Dumping the key as JSON escapes quotes and control characters, so an odd name cannot garble the
// message.
std::string field_of_key(const std::string& base, const std::string& key) {
  return fmt::format("{}[{}]", base, json(key).dump());
}

// Reads the manifest into tables and files, checking every field.
class ManifestReader {
 public:
  // Only parses; the fields are checked by read(), which must run before the public members mean
  // anything.
  explicit ManifestReader(const fs::path& manifest) : manifest_(manifest), folder_(manifest.parent_path()) {
    // A FIFO would block the open, and a directory would read as nothing.
    std::error_code ec;
    // A missing manifest does not count as existing here, so it passes this check and is reported
    // by the failed open below.
    const auto status = fs::status(manifest, ec);
    if (fs::exists(status) && !fs::is_regular_file(status))
      fail("", fmt::format("{} is {}, not a regular file", manifest.string(), file_kind(status.type())),
           "IOError");
    std::ifstream in(manifest, std::ios::binary);
    if (!in) throw Error(fmt::format("manifest {}: cannot be read", manifest.string()), "IOError");
    try {
      // The parser fills doc_ in place through a reference.
      ManifestParser parser(doc_);
      json::sax_parse(in, &parser);
    } catch (const json::exception& e) {
      fail("", fmt::format("not valid JSON: {}", e.what()));
    }
    // A bare file name such as "book.json" has an empty parent path, which fs::canonical in
    // regular_file could not resolve; "." names the same folder.
    if (folder_.empty()) folder_ = ".";
  }

  // Call once, as the results are appended to the members. All three fields are optional: `{}` is
  // a valid manifest and gives a package whose image holds just an empty FileTable. Unknown fields
  // are refused first, so a misspelt "table" is reported and not silently dropped.
  void read() {
    if (!doc_.is_object()) fail("", "the manifest must be a JSON object");
    for (const auto& [key, value] : doc_.items()) {
      if (key != "label" && key != "tables" && key != "files") fail(key, "unknown field");
    }
    if (doc_.contains("label")) label = text(doc_["label"], "label");
    if (doc_.contains("tables")) read_tables(doc_["tables"]);
    if (doc_.contains("files")) read_files(doc_["files"]);
  }

  // Builds the message from the outside in, as in `manifest m.json: files[0].name: ...`; an empty
  // field means the manifest as a whole. The kind separates bad content (the default) from trouble
  // with the file system ("IOError").
  [[noreturn]] void fail(const std::string& field, const std::string& what, const char* kind = "ValueError") const {
    if (field.empty()) throw Error(fmt::format("manifest {}: {}", manifest_.string(), what), kind);
    throw Error(fmt::format("manifest {}: {}: {}", manifest_.string(), field, what), kind);
  }

  // The files the build reads: the manifest and every file it names.
  void register_inputs(RunFiles& run) const {
    // Call after read(): the list of named files is filled by regular_file while the fields are
    // being checked.
    run.add_input("manifest", manifest_);
    for (const auto& [field, path] : read_) run.add_input(fmt::format("file of {}", field), path);
  }

  std::string label;
  std::vector<Table> tables;
  std::vector<InnerFile> files;

 private:
  std::string text(const json& v, const std::string& field) const {
    if (!v.is_string()) fail(field, "must be a text");
    auto s = v.get<std::string>();
    if (s.find('\0') != std::string::npos) fail(field, "holds a NUL character");
    return s;
  }

  // A path inside the manifest's folder: relative, and without "..".
  fs::path inside_path(const json& v, const std::string& field) const {
    std::string s = text(v, field);
    if (s.empty()) fail(field, "is empty");
    fs::path p(s);
    if (p.has_root_path())
      fail(field, fmt::format("{} leaves the manifest's folder (absolute paths are refused)", json(s).dump()));
    // Looks at whole path components: "a..b" passes, while "a/../b" is refused although it would
    // stay inside. This check is on the text alone; regular_file adds the one on the resolved
    // path.
    for (const auto& part : p) {
      if (part == "..")
        fail(field, fmt::format("{} leaves the manifest's folder (\"..\" is refused)", json(s).dump()));
    }
    return folder_ / p;
  }

  // An existing regular file inside the manifest's folder, also once its
  // symbolic links are followed: a link out of the folder would pack a file
  // the manifest's author never meant to ship.
  fs::path regular_file(const json& v, const std::string& field) const {
    fs::path p = inside_path(v, field);
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (!fs::exists(status)) fail(field, fmt::format("{}: no such file", p.string()), "IOError");
    if (!fs::is_regular_file(status))
      fail(field, fmt::format("{} is {}, not a regular file", p.string(), file_kind(status.type())),
           "IOError");
    const fs::path real = fs::canonical(p, ec);
    // The folder is resolved only if the file was, so `ec` still holds the first failure for the
    // test below. Resolving both sides lets the manifest's folder itself be reached through a
    // link.
    const fs::path real_folder = ec ? fs::path() : fs::canonical(folder_, ec);
    if (ec) fail(field, fmt::format("{}: {}", p.string(), ec.message()), "IOError");
    // With the folder /a/b, the file /a/b/sub/x gives "sub/x" and is accepted; a link that ends at
    // /a/c/x gives "../c/x" and is refused.
    const fs::path inside = real.lexically_relative(real_folder);
    if (inside.empty() || *inside.begin() == "..")
      fail(field, fmt::format("{} leaves the manifest's folder (through a symbolic link to {})",
                              json(v.get<std::string>()).dump(), real.string()));
    // Noted only after all checks have passed, for register_inputs. Blob files and inner files
    // both come through here.
    read_.push_back({field, p});
    return p;
  }

  // Turns one JSON value into the cell kind that SQLite will store. No case falls through to the
  // next, since each either returns or calls fail, which does not return.
  Cell cell(const json& v, const std::string& field) const {
    switch (v.type()) {
      case json::value_t::null:
        return std::monostate{};
      case json::value_t::number_integer:
        return v.get<std::int64_t>();
      // The reader delivers non-negative integers as unsigned, so a plain 5 comes this way too.
      // 9223372036854775807 is the largest accepted; 9223372036854775808 still fits the unsigned
      // type and is refused here. Anything above 18446744073709551615 arrives as the binary case
      // below.
      case json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
          fail(field, fmt::format("integer {} above the 64-bit signed range", u));
        return static_cast<std::int64_t>(u);
      }
      case json::value_t::number_float:
        return v.get<double>();
      // The digits that ManifestParser kept let the message quote the number as written; a leading
      // minus sign tells which end of the range was passed.
      case json::value_t::binary: {
        const auto& digits = v.get_binary();
        if (digits.has_subtype() && digits.subtype() == kWideInteger)
          fail(field, fmt::format("integer {} {} the 64-bit signed range",
                                  std::string(digits.begin(), digits.end()),
                                  !digits.empty() && digits[0] == '-' ? "below" : "above"));
        fail(field, "not a cell value");
      }
      case json::value_t::string:
        return text(v, field);
      case json::value_t::object:
        return blob(v, field);
      case json::value_t::boolean:
        fail(field, "true/false is not a cell value (write 1 or 0)");
      default:
        fail(field, "a cell is an integer, a real, a text, null, {\"blob_hex\": ...} or {\"blob_file\": ...}");
    }
  }

  // Exactly one member is allowed, so a cell cannot give both forms or carry an extra field.
  Bytes blob(const json& v, const std::string& field) const {
    if (v.size() != 1 || !(v.contains("blob_hex") || v.contains("blob_file")))
      fail(field, "a blob cell is {\"blob_hex\": \"...\"} or {\"blob_file\": \"path\"}");
    if (v.contains("blob_hex")) {
      std::string hex = text(v["blob_hex"], field + ".blob_hex");
      // An empty text passes and gives a blob of no bytes, which bind_cell keeps distinct from
      // null.
      if (hex.size() % 2 != 0) fail(field + ".blob_hex", "needs an even number of hex digits");
      Bytes out;
      out.reserve(hex.size() / 2);
      auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        fail(field + ".blob_hex", fmt::format("{} is not a hex digit", json(std::string(1, c)).dump()));
      };
      // Two digits make one byte, high half first: "0aFF" gives 0 * 16 + 10 = 10 and 15 * 16 + 15
      // = 255. The even length checked above means the second digit is there in each step.
      for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
      return out;
    }
    std::string f = field + ".blob_file";
    fs::path p = regular_file(v["blob_file"], f);
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec) fail(f, fmt::format("{}: {}", p.string(), ec.message()), "IOError");
    // Checked before the buffer is allocated, as this file is loaded whole. The bound is that of
    // the entire image, because the blob has to fit inside it.
    if (size > kMaxImageLength)
      fail(f, fmt::format("{} is {} bytes; a database image holds at most {}", p.string(), size, kMaxImageLength));
    std::ifstream in(p, std::ios::binary);
    Bytes out(static_cast<std::size_t>(size));
    // Also catches a failed open, since reading from a failed stream fails, and a file that shrank
    // after it was measured.
    if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size)))
      fail(f, fmt::format("{}: read failed", p.string()), "IOError");
    return out;
  }

  // A table is either a plain list of rows or an object that states its width, which is the way to
  // describe an empty table of more than one column. nlohmann::json keeps object members sorted by
  // key, so tables are built in name order and not in the order of the manifest.
  void read_tables(const json& t) {
    if (!t.is_object()) fail("tables", "must be an object of keyword name to rows");
    for (const auto& [name, def] : t.items()) {
      Table table;
      table.name = name;
      table.field = field_of_key("tables", name);
      if (name.empty()) fail(table.field, "a keyword name cannot be empty");
      // exec hands its SQL to SQLite as a C string, so a NUL in the name would cut the CREATE
      // TABLE statement short.
      if (name.find('\0') != std::string::npos) fail(table.field, "a keyword name cannot hold a NUL character");
      if (name == kFileTable) fail(table.field, "FileTable is generated from \"files\"; leave it out");
      // Points into the parsed manifest for both forms, so no rows are copied. rows_field moves
      // along with it, and errors read `tables["T"][2]` or `tables["T"].rows[2]` to match what was
      // written.
      const json* rows = &def;
      std::string rows_field = table.field;
      if (def.is_object()) {
        for (const auto& [key, value] : def.items()) {
          if (key != "columns" && key != "rows") fail(table.field + "." + key, "unknown field");
        }
        if (!def.contains("columns") || !def["columns"].is_number_integer() || def["columns"].get<long long>() < 1)
          fail(table.field + ".columns", "must be a whole number of 1 or more");
        table.columns = def["columns"].get<std::size_t>();
        if (!def.contains("rows")) fail(table.field + ".rows", "missing");
        rows = &def["rows"];
        rows_field += ".rows";
      } else if (!def.is_array()) {
        fail(table.field, "must be a list of rows or {\"columns\": N, \"rows\": [...]}");
      }
      if (!rows->is_array()) fail(rows_field, "must be a list of rows");
      // Still 0 means that no width was stated, as a stated one is at least 1. The first row then
      // sets it, and an empty list gets one column because SQLite needs one. A first entry that is
      // empty or no list at all is refused in the loop below.
      if (table.columns == 0) table.columns = rows->empty() ? 1 : (*rows)[0].size();
      for (std::size_t r = 0; r < rows->size(); ++r) {
        const json& row = (*rows)[r];
        std::string row_field = fmt::format("{}[{}]", rows_field, r);
        if (!row.is_array()) fail(row_field, "a row is a list of cells");
        if (row.empty()) fail(row_field, "a row needs at least one cell");
        if (row.size() != table.columns)
          fail(row_field, fmt::format("has {} cells, the table has {} columns", row.size(), table.columns));
        std::vector<Cell> cells;
        for (std::size_t c = 0; c < row.size(); ++c) cells.push_back(cell(row[c], fmt::format("{}[{}]", row_field, c)));
        table.rows.push_back(std::move(cells));
      }
      tables.push_back(std::move(table));
    }
  }

  // Checks the entries and measures the sources; the contents stay unread until copy_inner_file.
  void read_files(const json& f) {
    if (!f.is_array()) fail("files", "must be a list of {\"path\": ..., \"name\": ...}");
    std::set<std::string> names;
    for (std::size_t i = 0; i < f.size(); ++i) {
      InnerFile file;
      file.field = fmt::format("files[{}]", i);
      const json& e = f[i];
      if (!e.is_object()) fail(file.field, "must be an object with \"path\"");
      for (const auto& [key, value] : e.items()) {
        if (key != "path" && key != "name" && key != "label" && key != "note")
          fail(file.field + "." + key, "unknown field");
      }
      if (!e.contains("path")) fail(file.field + ".path", "missing");
      file.source = regular_file(e["path"], file.field + ".path");
      // Without a name, "art/cover.png" is packed as "cover.png". The test for duplicates comes
      // after this default, so "a/x.txt" and "b/x.txt" collide unless one of them is given a name.
      file.name = e.contains("name") ? text(e["name"], file.field + ".name") : file.source.filename().string();
      if (file.name.empty()) fail(file.field + ".name", "an inner file name cannot be empty");
      if (!names.insert(file.name).second)
        fail(file.field + ".name", fmt::format("{} names an inner file twice", json(file.name).dump()));
      if (e.contains("label")) file.label = text(e["label"], file.field + ".label");
      if (e.contains("note")) file.note = text(e["note"], file.field + ".note");
      std::error_code ec;
      file.length = fs::file_size(file.source, ec);
      if (ec) fail(file.field + ".path", fmt::format("{}: {}", file.source.string(), ec.message()), "IOError");
      if (file.length > kMaxInnerFileLength)
        fail(file.field + ".path",
             fmt::format("{} is {} bytes; an inner file holds at most {} bytes (16 MiB)",
                         file.source.string(), file.length, kMaxInnerFileLength));
      files.push_back(std::move(file));
    }
  }

  fs::path manifest_;
  fs::path folder_;
  json doc_;
  // Mutable because regular_file is const and yet has to record each file it accepts.
  mutable std::vector<std::pair<std::string, fs::path>> read_;  // field, file
};

// Runs one or more statements that return nothing of interest. The message belongs to SQLite, so
// it is copied before it is freed.
void exec(sqlite3* db, const std::string& sql, const std::string& what) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw Error(fmt::format("{}: {}", what, why), "ValueError");
  }
}

// Hands the statement to an owner, which must let go of it before the database is closed.
Stmt prepare(sqlite3* db, const std::string& sql, const std::string& what) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    throw Error(fmt::format("{}: {}", what, sqlite3_errmsg(db)), "ValueError");
  }
  return Stmt(raw);
}

// Binds one cell; zero-length blobs get a non-null address so that they stay
// blobs and do not become null.
void bind_cell(sqlite3_stmt* st, int i, const Cell& c) {
  // Gives an address only; with a length of 0 no byte is read from it.
  static const std::uint8_t empty = 0;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) sqlite3_bind_null(st, i);
        else if constexpr (std::is_same_v<T, std::int64_t>) sqlite3_bind_int64(st, i, v);
        else if constexpr (std::is_same_v<T, double>) sqlite3_bind_double(st, i, v);
        else if constexpr (std::is_same_v<T, std::string>)
          sqlite3_bind_text64(st, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else sqlite3_bind_blob64(st, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT);
      },
      c);
}

// Creates the table and fills it through one prepared statement, inside the transaction that
// build_image has open.
void insert_rows(sqlite3* db, const Table& t, const std::string& field) {
  std::string q = quote_identifier(t.name);
  std::string cols, marks;
  for (std::size_t c = 0; c < t.columns; ++c) {
    // Column names count from 0 and parameters from 1: three columns give `"c0", "c1", "c2"` and
    // `?1, ?2, ?3`.
    cols += fmt::format("{}\"c{}\"", c ? ", " : "", c);
    marks += fmt::format("{}?{}", c ? ", " : "", c + 1);
  }
  // Columns carry no declared type, so every value keeps the kind it was given.
  exec(db, fmt::format("CREATE TABLE {} ({})", q, cols), field);
  Stmt st = prepare(db, fmt::format("INSERT INTO {} VALUES ({})", q, marks), field);
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    // A stepped statement must be reset before it is bound again. Reset keeps the old bindings,
    // but each row has all its columns and so overwrites them all.
    sqlite3_reset(st.get());
    for (std::size_t c = 0; c < t.columns; ++c) bind_cell(st.get(), static_cast<int>(c + 1), t.rows[r][c]);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
      throw Error(fmt::format("{}[{}]: {}", field, r, sqlite3_errmsg(db)), "ValueError");
  }
}

// Builds the keyword database in memory and returns its bytes as they would stand in a database
// file. FileTable lists the inner files' names and lengths; their contents are not part of the
// image.
Bytes build_image(const ManifestReader& m, const std::string& where) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
    // SQLite may hand out a handle even when the open fails, and it has to be closed all the same.
    sqlite3_close(raw);
    throw Error("cannot open an in-memory database", "OSError");
  }
  Db db(raw);
  exec(db.get(), "BEGIN", where);
  for (const auto& t : m.tables) {
    try {
      insert_rows(db.get(), t, t.field);
    } catch (const Error& e) {
      // The text from insert_rows already names the table's field, so the empty field here adds
      // just the manifest in front.
      m.fail("", e.what());
    }
  }
  Table ft;
  ft.name = kFileTable;
  ft.columns = 4;
  std::string cols;
  for (int c = 0; c < 4; ++c) cols += fmt::format("{}\"{}\"", c ? ", " : "", kFileTableColumns[c]);
  exec(db.get(), fmt::format("CREATE TABLE \"{}\" ({})", kFileTable, cols), where);
  Stmt st = prepare(db.get(), fmt::format("INSERT INTO \"{}\" VALUES (?1, ?2, ?3, ?4)", kFileTable), where);
  for (const auto& f : m.files) {
    sqlite3_reset(st.get());
    // These arguments become temporary cells that are gone after the call; that works because
    // bind_cell makes SQLite copy texts.
    bind_cell(st.get(), 1, f.label);
    bind_cell(st.get(), 2, f.name);
    bind_cell(st.get(), 3, static_cast<std::int64_t>(f.length));
    bind_cell(st.get(), 4, f.note);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
      m.fail(f.field, fmt::format("FileTable row: {}", sqlite3_errmsg(db.get())));
  }
  // Lets go of the insert before the transaction ends and the database is serialized.
  st.reset();
  exec(db.get(), "COMMIT", where);

  sqlite3_int64 size = 0;
  // With flags of 0 SQLite returns a separate copy, which has to go back through sqlite3_free.
  unsigned char* data = sqlite3_serialize(db.get(), "main", &size, 0);
  if (!data) throw Error(where + ": cannot serialize the database image", "OSError");
  Bytes image(data, data + size);
  sqlite3_free(data);
  // Measures the finished image, page overhead and FileTable included, so blobs that each passed
  // their own check can still exceed the limit together.
  if (image.size() > kMaxImageLength)
    m.fail("tables", fmt::format("the keyword tables and FileTable make a database image of {} bytes, above the "
                                 "{}-byte limit",
                                 image.size(), kMaxImageLength));
  return image;
}

// Streams one inner file into its blob, so that large files are never held
// whole in memory.
void copy_inner_file(sqlite3* db, sqlite3_stmt* insert, const InnerFile& f) {
  sqlite3_reset(insert);
  sqlite3_bind_text64(insert, 1, f.name.data(), f.name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // An open blob handle can overwrite bytes but not change the size, so the full length is
  // reserved as zeros first.
  sqlite3_bind_zeroblob64(insert, 2, f.length);
  if (sqlite3_step(insert) != SQLITE_DONE)
    throw Error(fmt::format("{}: {}", f.field, sqlite3_errmsg(db)), "ValueError");
  // Read straight after the insert, as a later insert on this connection would replace it.
  sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", kFilesTable, "data", rowid, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    throw Error(fmt::format("{}: {}", f.field, sqlite3_errmsg(db)), "IOError");
  }
  sqlkit::Blob guard(blob);
  std::ifstream in(f.source, std::ios::binary);
  Bytes chunk(kCopyChunk);
  std::uint64_t done = 0;
  // A file of 2500000 bytes goes in pieces of 1048576, 1048576 and 402848. An empty file skips the
  // loop and keeps its empty blob; one that has shrunk ends in the error below.
  while (done < f.length) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, f.length - done));
    if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n)))
      throw Error(fmt::format("{}.path: {}: shorter than {} bytes (changed while read?)", f.field,
                              f.source.string(), f.length),
                  "IOError");
    // SQLite takes size and offset as int; the length limit in read_files keeps both in range.
    if (sqlite3_blob_write(blob, chunk.data(), static_cast<int>(n), static_cast<int>(done)) != SQLITE_OK)
      throw Error(fmt::format("{}: {}", f.field, sqlite3_errmsg(db)), "IOError");
    done += n;
  }
}

// Fills an existing, empty file with the whole package and closes it. Everything goes into one
// transaction, and the file counts as complete only when this returns.
void write_package(const ManifestReader& m, const Bytes& image, const std::string& path, const std::string& where) {
  sqlite3* raw = nullptr;
  // Without the create flag a missing file is an error: the caller must have made it already.
  if (sqlite3_open_v2(sqlite_file_name(path).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string why = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    throw Error(fmt::format("{}: cannot write: {}", path, why), "IOError");
  }
  Db db(raw);
  // Large pages keep the overflow chains of big inner files short. The file
  // is a fresh temporary one, renamed into place only when complete, so it
  // needs no journal.
  exec(db.get(), "PRAGMA page_size = 65536; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", where);
  // Must follow the page size setting, which no longer takes effect once the first table has been
  // written.
  exec(db.get(), kPackageSchema, where);
  exec(db.get(), "BEGIN", where);
  Stmt header = prepare(db.get(),
                        "INSERT INTO package_header (magic, format_version, label, image_length, image_crc32) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        where);
  sqlite3_bind_text64(header.get(), 1, kPackageMagic.data(), kPackageMagic.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_int64(header.get(), 2, kFormatVersion);
  sqlite3_bind_text64(header.get(), 3, m.label.data(), m.label.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_int64(header.get(), 4, static_cast<sqlite3_int64>(image.size()));
  // Length and checksum are taken from the very bytes stored in package_image below.
  sqlite3_bind_int64(header.get(), 5, image_crc32(image));
  if (sqlite3_step(header.get()) != SQLITE_DONE) throw Error(where + ": " + sqlite3_errmsg(db.get()), "IOError");
  Stmt img = prepare(db.get(), "INSERT INTO package_image (id, data) VALUES (1, ?1)", where);
  // SQLITE_STATIC spares a second copy of the image, so `image` must stay unchanged until this
  // statement is gone.
  sqlite3_bind_blob64(img.get(), 1, image.data(), image.size(), SQLITE_STATIC);
  if (sqlite3_step(img.get()) != SQLITE_DONE) throw Error(where + ": " + sqlite3_errmsg(db.get()), "IOError");
  Stmt files = prepare(db.get(), "INSERT INTO inner_files (name, data) VALUES (?1, ?2)", where);
  // A new limit of -1 only asks for the current one. An SQLite library can be set lower than the
  // package format's own bound, so both are checked.
  auto limit = static_cast<std::uint64_t>(sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, -1));
  for (const auto& f : m.files) {
    if (f.length > limit)
      m.fail(f.field + ".path", fmt::format("{} is {} bytes, above the {}-byte limit of an inner file",
                                            f.source.string(), f.length, limit));
    copy_inner_file(db.get(), files.get(), f);
  }
  // sqlite3_close refuses to close while prepared statements remain, so all three go first.
  header.reset();
  img.reset();
  files.reset();
  exec(db.get(), "COMMIT", where);
  // Released from its owner so that the result of closing can be checked here and the handle is
  // not closed twice.
  if (sqlite3_close(db.release()) != SQLITE_OK) throw Error(path + ": cannot close", "IOError");
}

}  // namespace

// Runs the stages in order. Manifest and image are finished before the temporary file exists, so
// an error in a field costs no disk work.
BuildSummary build_package(const fs::path& manifest, const fs::path& output) {
  ManifestReader m(manifest);
  m.read();
  RunFiles run;
  m.register_inputs(run);
  // Comes after the inputs are registered, so the run already knows them when the output path is
  // checked.
  run.check_write("output file", output);
  std::string where = fmt::format("building {}", output.string());
  Bytes image = build_image(m, where);

  // Build beside the output and rename at the end, so a failure leaves any
  // existing output untouched and no partial package behind. The database
  // engine opens its file by name, so the file has one from the start: the
  // one output not made by OutputWriter, checked as it checks.
  OutputTemp temp(output, OutputTemp::Naming::named);
  // Closed before SQLite opens the file: on POSIX, closing any descriptor of a file drops the
  // process's fcntl locks on it, including those SQLite would hold.
  temp.close_fd();
  write_package(m, image, temp.path(), where);
  // Reached only once write_package has closed the database, so a complete file is what gets
  // renamed.
  temp.commit();
  // The extra table is the generated FileTable.
  return {image.size(), m.tables.size() + 1, m.files.size()};
}

}  // namespace vrdl::tomewell

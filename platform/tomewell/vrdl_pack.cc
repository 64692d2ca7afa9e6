// vrdl-pack: builds firmware packages from a JSON manifest, lists them and
// extracts inner files (FORMAT.md describes both formats).
//
//   vrdl-pack build MANIFEST OUTPUT
//   vrdl-pack list PACKAGE
//   vrdl-pack extract PACKAGE NAME OUTPUT
//
// Exit status 0 on success, 1 on a failure (one line on standard error), 2
// for a usage error.

#include <fmt/format.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "core/bytes.h"
#include "core/error.h"
#include "core/output_file.h"
#include "core/printable.h"
#include "core/interrupt_signals.h"
#include "core/run_files.h"
#include "sqlkit/sqlkit.h"
#include "tomewell/package_builder.h"
#include "tomewell/package_file.h"
#include "tomewell/package_format.h"

namespace fs = std::filesystem;
using namespace vrdl;
using namespace vrdl::tomewell;

namespace {

// Row counts of the keyword tables in a database image, in schema order.
std::vector<std::pair<std::string, long long>> table_counts(const Bytes& image, const std::string& where) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    // sqlite3_open can hand back a handle even when it fails, and no guard holds it yet.
    sqlite3_close(db);
    throw Error("cannot open an in-memory database", "OSError");
  }
  sqlkit::Db guard(db);
  restrict_connection(db);
  // SQLITE_DESERIALIZE_FREEONCLOSE makes SQLite release this buffer with sqlite3_free, even when
  // sqlite3_deserialize fails, so it must come from SQLite's allocator and is not freed here.
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  if (!copy) throw Error("out of memory", "MemoryError");
  std::memcpy(copy, image.data(), image.size());
  if (sqlite3_deserialize(db, "main", copy, static_cast<sqlite3_int64>(image.size()),
                          static_cast<sqlite3_int64>(image.size()),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
    throw Error(where + ": database image: " + sqlite3_errmsg(db), "ValueError");
  // Must follow sqlite3_deserialize, which runs an ATTACH internally and could be refused by an
  // earlier ban.
  sqlkit::forbid_attach(db);
  auto query = [&](const std::string& sql, auto&& on_row) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      // After a failed prepare st is null and finalizing it does nothing, so sqlite3_errmsg still
      // describes the prepare error.
      sqlite3_finalize(st);
      throw Error(where + ": database image: " + sqlite3_errmsg(db), "ValueError");
    }
    sqlkit::Stmt g(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) on_row(st);
    // The loop stops at the first result that is not a row; anything but SQLITE_DONE means a
    // damaged or unreadable image, which must not pass as a short listing.
    if (rc != SQLITE_DONE) throw Error(where + ": database image: " + sqlite3_errmsg(db), "ValueError");
  };
  std::vector<std::string> names;
  // An unescaped _ in LIKE matches any character. With the escape, "sqlite_sequence" is left out
  // but a table named "sqliteX" is listed.
  query("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid",
        [&](sqlite3_stmt* st) {
          names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                             static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        });
  std::vector<std::pair<std::string, long long>> out;
  for (const auto& n : names) {
    long long count = 0;
    // The name comes from the image itself, so it is quoted before it enters the SQL text.
    // count(*) gives one row, so the callback sets count once.
    query("SELECT count(*) FROM " + quote_identifier(n), [&](sqlite3_stmt* st) { count = sqlite3_column_int64(st, 0); });
    out.emplace_back(n, count);
  }
  return out;
}

void list_package(const std::string& path) {
  PackageFile pkg(path);
  Bytes image(kMaxImageLength);
  image.resize(pkg.read_image(image));
  // The names are the package's own texts: none may reach the terminal as a
  // command, nor break the listing's tab-separated lines.
  std::string out = fmt::format("label\t{}\nformat\t{}\nimage\t{}\n", printable(pkg.label()),
                                pkg.format_version(), image.size());
  for (const auto& [name, rows] : table_counts(image, path))
    out += fmt::format("table\t{}\t{}\n", printable(name), rows);
  for (const auto& f : pkg.files()) out += fmt::format("file\t{}\t{}\n", printable(f.name), f.length);
  std::cout << out << std::flush;
}

void extract_file(const std::string& path, const std::string& name, const fs::path& output) {
  RunFiles run;
  run.add_input("package", path);
  run.add_output("output file", output);
  PackageFile pkg(path);
  auto length = pkg.file_length(name);
  if (!length) throw Error(fmt::format("{}: no inner file {}", path, name), "IOError");

  OutputWriter out(run, "output file", output, static_cast<std::uint64_t>(*length));
  Bytes chunk(1 << 20);
  std::uint64_t done = 0;
  while (done < static_cast<std::uint64_t>(*length)) {
    auto n = pkg.read_file(name, done, chunk);
    if (!n || *n == 0) throw Error(fmt::format("{}: inner file {} ended early", path, name), "IOError");
    out.write(ByteView(chunk.data(), *n));
    done += *n;
  }
  out.commit();
}

// The interrupt signals wait while an output is written, so that it is
// whole or as it was and no temporary file stays behind; a held signal takes
// its default action once the writing is over (unless the process held it
// before: the mask it had is restored).
class SignalsHeld {
 public:
  SignalsHeld() : set_(interrupt_signal_set()) { sigprocmask(SIG_BLOCK, &set_, &before_); }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t set_;
  sigset_t before_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds, lists and unpacks firmware packages."};
  app.require_subcommand(1);

  std::string manifest, output, package, name;
  auto* build = app.add_subcommand("build", "build a package from a JSON manifest");
  build->add_option("MANIFEST", manifest, "manifest file")->required();
  build->add_option("OUTPUT", output, "package file to write")->required();
  auto* list = app.add_subcommand("list", "list a package's header, keyword tables and inner files");
  list->add_option("PACKAGE", package, "package file")->required();
  auto* extract = app.add_subcommand("extract", "copy one inner file out of a package");
  extract->add_option("PACKAGE", package, "package file")->required();
  extract->add_option("NAME", name, "inner file name")->required();
  extract->add_option("OUTPUT", output, "file to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A refused argument is quoted back: it leaves as printable text.
    std::ostringstream out, err;
    int rc = app.exit(e, out, err);
    std::cout << printable_lines(out.str()) << std::flush;
    std::cerr << printable_lines(err.str()) << std::flush;
    return rc == 0 ? 0 : 2;
  }

  try {
    if (*build) {
      const BuildSummary s = [&] {
        SignalsHeld held;
        return build_package(manifest, output);
      }();
      std::cout << fmt::format("{}: {} tables, {} inner files, database image {} bytes\n", printable(output),
                               s.tables, s.files, s.image_length);
    } else if (*list) {
      list_package(package);
    } else if (*extract) {
      SignalsHeld held;
      extract_file(package, name, output);
    }
  } catch (const std::exception& e) {
    std::cerr << "vrdl-pack: " << printable(e.what()) << "\n";
    return 1;
  }
  return 0;
}

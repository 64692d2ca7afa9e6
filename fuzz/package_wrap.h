// Wraps a package database image into a package file with small (4 KiB)
// pages, header fields matching the image, and a few inner files. The
// package_loader target does it for images it is given; the seed generator
// uses it to make package files small enough for the corpus.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "tomewell/package_format.h"

namespace vrdl::fuzz {

using InnerFiles = std::vector<std::pair<std::string, Bytes>>;

// True when the file was written; `path` is replaced.
inline bool wrap_image(ByteView image, const std::string& label, const InnerFiles& files, const std::string& path) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = sqlite3_exec(db, "PRAGMA page_size = 4096; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF",
                         nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, tomewell::kPackageSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  auto insert = [&](const char* sql, auto&& bind) {
    sqlite3_stmt* st = nullptr;
    if (!ok || sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
      ok = false;
      return;
    }
    bind(st);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
  };
  insert("INSERT INTO package_header VALUES (?1, ?2, ?3, ?4, ?5)", [&](sqlite3_stmt* st) {
    sqlite3_bind_text(st, 1, tomewell::kPackageMagic.data(), static_cast<int>(tomewell::kPackageMagic.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, tomewell::kFormatVersion);
    sqlite3_bind_text(st, 3, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(image.size()));
    sqlite3_bind_int64(st, 5, tomewell::image_crc32(image));
  });
  insert("INSERT INTO package_image VALUES (1, ?1)", [&](sqlite3_stmt* st) {
    sqlite3_bind_blob(st, 1, image.data(), static_cast<int>(image.size()), SQLITE_STATIC);
  });
  for (const auto& file : files) {
    insert("INSERT INTO inner_files (name, data) VALUES (?1, ?2)", [&](sqlite3_stmt* st) {
      sqlite3_bind_text(st, 1, file.first.data(), static_cast<int>(file.first.size()), SQLITE_STATIC);
      sqlite3_bind_blob(st, 2, file.second.data(), static_cast<int>(file.second.size()), SQLITE_STATIC);
    });
  }
  return sqlite3_close(db) == SQLITE_OK && ok;
}

}  // namespace vrdl::fuzz

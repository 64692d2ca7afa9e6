#include "packkit/packkit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vrdl::packkit {

namespace {

// Closes the connection on every way out of a scope. sqlite3_open creates a missing file, so a
// mistyped path gives an empty database instead of an error here; the SQL that follows is what
// fails.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // The message belongs to SQLite, so it is copied before being freed and before the throw.
      std::string why = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("SQL failed: " + why + " in " + sql);
    }
  }
};

// Fn is taken from the member passed in, and the cast from dlsym's void* checks nothing. The
// symbol name and the member must therefore be paired correctly by the caller.
template <typename Fn>
void resolve(void* h, const char* name, Fn& out) {
  void* p = dlsym(h, name);
  if (!p) throw std::runtime_error(std::string("libTomewell.so lacks ") + name);
  out = reinterpret_cast<Fn>(p);
}

}  // namespace

std::string bin_path(const std::string& name) { return std::string(VRDL_BIN_DIR) + "/" + name; }

RunResult run_vrdl_pack(const std::vector<std::string>& args, const fs::path& cwd) {
  return run_program(bin_path("vrdl-pack"), args, cwd);
}

namespace {

// vrdl-pack's limit on an inner file.
constexpr std::size_t kInnerFileLimit = 16u << 20;

}  // namespace

fs::path build_package(const fs::path& folder, const nlohmann::json& manifest,
                       const std::map<std::string, Bytes>& files, const std::string& output) {
  fs::create_directories(folder);
  std::vector<std::pair<std::string, const Bytes*>> oversized;  // inner name, content
  for (const auto& [rel, data] : files) {
    fs::path p = folder / rel;
    fs::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    if (data.size() > kInnerFileLimit) {
      std::string name = fs::path(rel).filename().string();
      if (manifest.contains("files"))
        for (const auto& f : manifest["files"])
          if (f.value("path", "") == rel && f.contains("name")) name = f["name"].get<std::string>();
      oversized.emplace_back(name, &data);
      continue;
    }
    o.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::ofstream(folder / "manifest.json", std::ios::trunc) << manifest.dump(2);
  RunResult r = run_vrdl_pack({"build", "manifest.json", output}, folder);
  if (r.status != 0) throw std::runtime_error("vrdl-pack build failed: " + r.err);
  const fs::path package = folder / output;
  for (const auto& [name, data] : oversized) {
    {
      Db d(package.string());
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(d.db, "UPDATE inner_files SET data = ?1 WHERE name = ?2", -1, &st, nullptr);
      sqlite3_bind_blob64(st, 1, data->data(), data->size(), SQLITE_STATIC);
      sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      const int rc = sqlite3_step(st);
      sqlite3_finalize(st);
      if (rc != SQLITE_DONE || sqlite3_changes(d.db) != 1)
        throw std::runtime_error("cannot grow inner file " + name);
    }
    std::string quoted = name;
    for (std::size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 2)
      quoted.insert(at, 1, '\'');
    replace_image(package, alter_image(read_image(package),
                                       "UPDATE FileTable SET FileLength = " + std::to_string(data->size()) +
                                           " WHERE FileName = '" + quoted + "'"));
  }
  return package;
}

void exec_sql(const fs::path& db_file, const std::string& sql) { Db(db_file.string()).exec(sql); }

Bytes read_image(const fs::path& package) {
  Db d(package.string());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(d.db, "SELECT data FROM package_image WHERE id = 1", -1, &st, nullptr);
  Bytes out;
  // A failed prepare leaves `st` null. A missing table and a missing row therefore both give empty
  // bytes, not an exception.
  if (st && sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
    out.assign(p, p + sqlite3_column_bytes(st, 0));
  }
  sqlite3_finalize(st);
  return out;
}

void replace_image(const fs::path& package, ByteView image, bool fix_header) {
  Db d(package.string());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(d.db, "UPDATE package_image SET data = ?1 WHERE id = 1", -1, &st, nullptr);
  // Binding a null pointer would store SQL NULL. An empty image needs some valid address to be
  // stored as a blob of length 0.
  static const std::uint8_t empty = 0;
  sqlite3_bind_blob64(st, 1, image.empty() ? &empty : image.data(), image.size(), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error("cannot replace the image");
  if (fix_header) {
    // The inner call gives zlib's starting value. The UPDATE below has no WHERE clause, so it sets
    // each header row there is.
    auto crc = crc32(crc32(0L, Z_NULL, 0), image.data(), static_cast<uInt>(image.size()));
    d.exec("UPDATE package_header SET image_length = " + std::to_string(image.size()) +
           ", image_crc32 = " + std::to_string(crc));
  }
}

Bytes alter_image(ByteView image, const std::string& sql) {
  Db d(":memory:");
  // SQLite takes over this buffer, resizing it and freeing it on close as the flags below allow,
  // so it must come from SQLite's own allocator.
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  std::memcpy(copy, image.data(), image.size());
  auto size = static_cast<sqlite3_int64>(image.size());
  if (sqlite3_deserialize(d.db, "main", copy, size, size,
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
    throw std::runtime_error("cannot deserialize the image");
  // In defensive mode SQLite ignores writable_schema, so that mode is switched off first.
  sqlite3_db_config(d.db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
  d.exec("PRAGMA writable_schema = ON");
  d.exec(sql);
  d.exec("PRAGMA writable_schema = OFF");
  sqlite3_int64 n = 0;
  // The result is a separate allocation that the caller frees. Its size can differ from the
  // input's when the SQL added pages.
  unsigned char* data = sqlite3_serialize(d.db, "main", &n, 0);
  Bytes out(data, data + n);
  sqlite3_free(data);
  return out;
}

Bytes fresh_record() {
  Bytes r(TOMEWELL_IMAGE_SIZE, 0);
  put_le32(r.data(), TOMEWELL_IMAGE_WORD0);
  put_le32(r.data() + 4, TOMEWELL_IMAGE_WORD1);
  return r;
}

const Tomewell& tomewell() {
  // The static is initialised by the first call, and C++ makes other threads wait for it. If
  // loading throws, the next call tries again. The handle is never closed, so the function
  // pointers stay valid until the process ends.
  static const Tomewell lib = [] {
    void* h = dlopen(tomewell_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(std::string("cannot load libTomewell.so: ") + dlerror());
    Tomewell t;
    resolve(h, "Py_OpenFirmware", t.open);
    resolve(h, "Py_GetTempPath", t.temp_path);
    resolve(h, "Py_ReadFileInFW", t.read);
    resolve(h, "Py_CloseFirmware", t.close);
    resolve(h, "Py_AddFileToFW", t.add);
    resolve(h, "Py_MemCmp", t.memcmp);
    resolve(h, "Py_ShowMessage", t.show);
    resolve(h, "Py_UpdateProgress", t.progress);
    resolve(h, "Tomewell_SetSink", t.set_sink);
    return t;
  }();
  return lib;
}

// The library keeps `this` as its user pointer, which is why the class cannot be copied or moved.
SinkCapture::SinkCapture() { tomewell().set_sink(&SinkCapture::on_message, nullptr, this); }

// This clears the sink and does not bring back an earlier one, so captures must not be nested.
SinkCapture::~SinkCapture() { tomewell().set_sink(nullptr, nullptr, nullptr); }

void SinkCapture::on_message(void* user, int level, int device_index, const char* text, int length) {
  // The text is taken by its length and need not end in a zero byte. Nothing here locks messages_,
  // so it should be read only while no other thread is sending.
  static_cast<SinkCapture*>(user)->messages_.push_back({level, device_index, std::string(text, length)});
}

std::vector<SinkCapture::Message> SinkCapture::messages() const { return messages_; }

std::string SinkCapture::text() const {
  std::string out;
  for (const auto& m : messages_) out += m.text + "\n";
  return out;
}

}  // namespace vrdl::packkit

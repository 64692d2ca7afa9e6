#include "Vaultkit/firmware_script.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "Vaultkit/image_db.h"
#include "core/console.h"
#include "core/error.h"
#include "core/printable.h"

namespace vrdl {

namespace fs = std::filesystem;
using imagedb::quote_identifier;
using imagedb::Statement;

namespace {

constexpr const char* kNoLibrary = "no firmware-script library loaded (Load_Lib first)";

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// `format` must hold two %s, filled with the error's kind and then its message.
std::string wrap(const char* format, const std::exception& e) {
  return fmt::sprintf(format, error_kind(e), e.what());
}

// Texts reach the library as C strings, which end at the first NUL.
void require_c_text(const std::string& s, const char* what) {
  if (s.find('\0') != std::string::npos) throw Error(fmt::format("{} holds a NUL character", what), "ValueError");
}

// A real length is cut toward zero, 12.9 to 12; null, text and blob cells throw.
long long as_length(const CellValue& v) {
  if (const auto* i = std::get_if<long long>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<long long>(*d);
  throw Error("FileLength is not a number", "ValueError");
}

}  // namespace

// sqlite3_close refuses a connection that still has unfinalized statements, so no Statement may
// outlive the connection.
void SqlConnCloser::operator()(sqlite3* db) const { sqlite3_close(db); }

FirmwareScript::FirmwareScript() = default;

FirmwareScript::~FirmwareScript() {
  try {
    // The qualified name calls this class's own CloseFW; parts of a derived object are already
    // destroyed here.
    FirmwareScript::CloseFW();
  } catch (...) {
    // Destruction never raises; a failure while closing is dropped.
  }
}

// Sets only the first 8 bytes of the image record and keeps the rest. LoadFW and ReadFWBinFile do
// this before they hand the record to the library.
void FirmwareScript::write_fixed_words() {
  put_le32(image.data(), TOMEWELL_IMAGE_WORD0);
  put_le32(image.data() + 4, TOMEWELL_IMAGE_WORD1);
}

// A package that the library opened but whose database never loaded is
// released before another is opened, so none is left open in the library.
void FirmwareScript::release_library_package() {
  if (IsLoad && fw_op_lib) fw_op_lib->Py_CloseFirmware(image.data());
  IsLoad = false;
}

std::string FirmwareScript::library_temp_dir() {
  if (!fw_op_lib) throw Error(kNoLibrary);
  const char* dir = fw_op_lib->Py_GetTempPath();
  // A std::string must not be built from a null pointer, so a missing folder becomes an error
  // first.
  if (dir == nullptr) throw Error("Py_GetTempPath gave no folder", "OSError");
  return dir;
}

void FirmwareScript::Load_Lib(const std::string& lib) {
  // The first library stays for the life of the object; a later call with another path has no
  // effect.
  if (fw_op_lib) return;
  if (!is_regular_file(lib)) throw Error(fmt::sprintf("Library %s not exsit!", lib));
  try {
    fw_op_lib = load_script_library(lib);
  } catch (const std::exception& e) {
    throw Error(wrap("Load library FAILED! %s(%s)", e));
  }
}

bool FirmwareScript::LoadFW(const std::string& fw) {
  if (sql_conn) return true;
  if (!is_regular_file(fw)) throw Error(fmt::sprintf("Firmware (%s) not exsit!", fw));

  Bytes buffer;
  int length = 0;
  try {
    buffer.assign(kPackageDbBufferSize, 0);
    write_fixed_words();
    if (!fw_op_lib) throw Error(kNoLibrary);
    require_c_text(fw, "the package path");
    release_library_package();
    length = fw_op_lib->Py_OpenFirmware(fw.c_str(), buffer.data(), image.data());
  } catch (const std::exception& e) {
    throw Error(wrap("Exception occurred in FirmwareScript.Load: %s(%s)", e));
  }
  // The library is given no length; a count beyond the buffer cannot be a
  // database image and is refused like no image at all.
  if (length <= 0 || static_cast<std::size_t>(length) > buffer.size())
    throw Error(fmt::sprintf("Read firmware %s failed!", fw));
  IsLoad = true;

  const auto* text = reinterpret_cast<const char*>(image.data());
  // The label is the package's own text, one line whatever it holds.
  console_print("LoadFW: " + printable(std::string_view(text, strnlen(text, image.size()))));
  tmp_dir = library_temp_dir();

  try {
    sql_conn.reset(imagedb::open_image_database(ByteView(buffer).first(static_cast<std::size_t>(length))));
  } catch (const std::exception& e) {
    sql_conn.reset();
    throw Error(fmt::sprintf("Exception occurred when connect database 87: %s", e.what()));
  }
  return true;
}

// Takes over a package without the library opening it, so IsLoad stays false and CloseFW will not
// ask the library to close it. A library is needed all the same, for the temporary folder.
bool FirmwareScript::OpenFW(std::optional<ByteView> fwBin, const ImageRecord& fwImage) {
  if (sql_conn) return true;
  if (!fwBin) throw Error(fmt::sprintf("Read firmware %s failed!", "(no image)"));
  // Closing needs the old image record, so it comes before the record is replaced.
  release_library_package();
  image = fwImage;
  tmp_dir = library_temp_dir();
  try {
    sql_conn.reset(imagedb::open_image_database(*fwBin));
  } catch (const std::exception& e) {
    sql_conn.reset();
    throw Error(fmt::sprintf("Exception occurred when connect database 136: %s", e.what()));
  }
  return true;
}

void FirmwareScript::CloseFW() {
  sql_conn.reset();
  if (IsLoad) {
    // Cleared ahead of the library call, so a second CloseFW, such as the one in the destructor,
    // cannot close the package twice.
    IsLoad = false;
    if (fw_op_lib) fw_op_lib->Py_CloseFirmware(image.data());
  }
}

long long FirmwareScript::KeyCount(const std::string& keyword) {
  if (!sql_conn) return 0;
  // A table name cannot be a bound parameter, so the keyword goes into the SQL as a quoted
  // identifier. count(*) yields one row even for an empty table, which is why the result of step
  // is not tested.
  Statement st(sql_conn.get(), "SELECT count(*) FROM " + quote_identifier(keyword));
  st.step();
  return std::get<long long>(st.column(0));
}

// First means lowest in column 0, not first inserted. The caller must have checked sql_conn.
std::optional<CellRow> FirmwareScript::first_row(const std::string& keyword) {
  Statement st(sql_conn.get(), "SELECT * FROM " + quote_identifier(keyword) + " ORDER BY 1");
  if (!st.step()) return std::nullopt;
  return st.row();
}

// No database or an empty table gives nullopt, whereas a column outside the row throws.
std::optional<CellValue> FirmwareScript::ParamKey(const std::string& keyword, int index) {
  if (!sql_conn) return std::nullopt;
  auto row = first_row(keyword);
  if (!row) return std::nullopt;
  if (index < 0 || static_cast<std::size_t>(index) >= row->size())
    throw Error(fmt::format("ParamKey({}): column {} is outside the {} columns of the row", keyword, index,
                            row->size()),
                "IndexError");
  return (*row)[static_cast<std::size_t>(index)];
}

std::optional<CellRow> FirmwareScript::ParamAll(const std::string& keyword) {
  if (!sql_conn) return std::nullopt;
  return first_row(keyword);
}

std::optional<CellRows> FirmwareScript::ParamParam(const std::string& keyword, const CellValue& ref_val,
                                                   int ref_index) {
  if (!sql_conn) return std::nullopt;
  if (ref_index < 0) return std::nullopt;
  Statement st(sql_conn.get(), "SELECT * FROM " + quote_identifier(keyword) + " ORDER BY 1");
  CellRows out;
  while (st.step()) {
    // The column count is tested only once a row arrives: a ref_index that is too high gives
    // nullopt for a filled table but an empty list for an empty one.
    if (ref_index >= st.columns()) return std::nullopt;
    CellRow row = st.row();
    // Matching is done by cell_equal rather than in SQL, so 1 finds 1.0 but not the text "1".
    if (cell_equal(row[static_cast<std::size_t>(ref_index)], ref_val)) out.push_back(std::move(row));
  }
  return out;
}

// Rows come in whatever order SQLite delivers. Errors are printed and turned into nullopt here,
// while the other queries let them pass to the caller.
std::optional<CellRows> FirmwareScript::QueryAll(const std::string& keyword) {
  if (!sql_conn) return std::nullopt;
  try {
    Statement st(sql_conn.get(), "SELECT * FROM " + quote_identifier(keyword));
    CellRows out;
    while (st.step()) out.push_back(st.row());
    return out;
  } catch (const std::exception& e) {
    console_print(fmt::sprintf("Exception occurred in QueryAll(%s): %s(%s)", keyword, error_kind(e), e.what()));
    return std::nullopt;
  }
}

long long FirmwareScript::FWBinFileSize(const std::optional<std::string>& fname, long long align) {
  if (!sql_conn) return 0;
  if (fname) {
    // For a named file the stored length is returned without alignment, and an unknown name gives
    // 0.
    Statement st(sql_conn.get(), "SELECT \"FileLength\" FROM \"FileTable\" WHERE \"FileName\" = ?1");
    st.bind(1, *fname);
    return st.step() ? as_length(st.column(0)) : 0;
  }
  Statement st(sql_conn.get(), "SELECT \"FileLength\" FROM \"FileTable\"");
  long long total = 0;
  while (st.step()) {
    long long n = as_length(st.column(0));
    // Each file is rounded up on its own: lengths 10 and 5 with align 4 give 12 + 8 = 20, not 16.
    // An align of 0 or less adds the plain lengths.
    if (align > 0) n = (n + align - 1) / align * align;
    total += n;
  }
  return total;
}

long long FirmwareScript::ReadFWBinFile(const std::string& fname, long long offset, int align, MutableByteView buf) {
  if (!fw_op_lib) return 0;
  try {
    write_fixed_words();
    require_c_text(fname, "the file name");
    if (buf.data() == nullptr) throw Error("no buffer to read into", "ValueError");
    // The library takes size and offset as int, so both are limited before the casts below could
    // change them.
    if (buf.size() > static_cast<std::size_t>(INT_MAX))
      throw Error(fmt::format("a buffer of {} bytes is above the library's limit", buf.size()), "ValueError");
    if (offset < 0 || offset > INT_MAX)
      throw Error(fmt::format("offset {} is outside 0 to {}", offset, INT_MAX), "ValueError");
    int n = fw_op_lib->Py_ReadFileInFW(image.data(), fname.c_str(), static_cast<int>(offset),
                                       static_cast<int>(buf.size()), buf.data(), align);
    // Callers size their copy by this count, so a failure code or a count
    // beyond the buffer must not pass as one.
    if (n < 0) throw Error(fmt::format("Py_ReadFileInFW failed ({}) for {}", n, fname), "IOError");
    if (static_cast<std::size_t>(n) > buf.size())
      throw Error(fmt::format("Py_ReadFileInFW reported {} bytes for a {}-byte buffer", n, buf.size()), "IndexError");
    return n;
  } catch (const std::exception& e) {
    throw Error(wrap("Exception occurred in ReadFWBinFile: %s(%s)", e));
  }
}

// Without a library this returns 0 and does nothing; otherwise the library's own result is passed
// on unchanged. With no database open, only the library learns of the file.
long long FirmwareScript::AddFWBinFile(const std::string& fname, ByteView buf, long long length) {
  if (!fw_op_lib) return 0;
  try {
    require_c_text(fname, "the file name");
    // The sign is tested first, as a negative length would turn into a huge unsigned number.
    if (length < 0 || static_cast<unsigned long long>(length) > buf.size())
      throw Error(fmt::format("length {} is outside the {} bytes of the buffer", length, buf.size()), "IndexError");
    if (length > INT_MAX) throw Error(fmt::format("length {} is above the library's limit", length), "ValueError");
    if (sql_conn) {
      // The statement names no columns, so FileTable must have exactly four, in this order.
      // Binding the values lets a file name contain quotes.
      Statement st(sql_conn.get(), "INSERT INTO \"FileTable\" VALUES (?1, ?2, ?3, ?4)");
      st.bind(1, std::string("TMP_BUILD"));
      st.bind(2, fname);
      st.bind(3, length);
      st.bind(4, std::string());
      st.step();
    }
    return fw_op_lib->Py_AddFileToFW(image.data(), fname.c_str(), buf.data(), static_cast<int>(length));
  } catch (const std::exception& e) {
    throw Error(wrap("Exception occurred in AddFWBinFile: %s(%s)", e));
  }
}

int FirmwareScript::memcmp(ByteView p1, ByteView p2, long long size, int ignore_case) {
  // Unlike ReadFWBinFile and AddFWBinFile, a missing library is an error here and not a result of
  // 0.
  if (!fw_op_lib) throw Error(std::string("memcmp: ") + kNoLibrary);
  // The library gets one length for two pointers, so both buffers must be at least that long.
  if (size > 0 && (static_cast<unsigned long long>(size) > p1.size() || static_cast<unsigned long long>(size) > p2.size()))
    throw Error(fmt::format("memcmp: {} bytes exceed the buffers ({} and {})", size, p1.size(), p2.size()),
                "IndexError");
  if (size > INT_MAX) throw Error(fmt::format("memcmp: {} bytes are above the library's limit", size), "ValueError");
  return fw_op_lib->Py_MemCmp(p1.data(), p2.data(), static_cast<int>(size), ignore_case);
}

}  // namespace vrdl

// FirmwareScript: the firmware package object. Loads the firmware-script
// library, has it open a package, holds the package's database in memory and
// answers the keyword and inner-file queries of the package's users. It knows
// no keyword but FileTable. Used by one thread (the one that made it); only
// the library handle fw_op_lib may be shared with a status thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Vaultkit/cell_value.h"
#include "Vaultkit/script_library.h"
#include "core/bytes.h"
#include "tomewell/tomewell_abi.h"

struct sqlite3;

namespace vrdl {

// The image record: bytes 0-7 hold the two fixed words (little-endian) that
// the library expects; bytes 8-519 are the library's, filled when it opens a
// package and handed back unchanged on every later call.
inline constexpr std::size_t kImageRecordSize = TOMEWELL_IMAGE_SIZE;
using ImageRecord = std::array<std::uint8_t, kImageRecordSize>;

// The package database is at most this large: the library gets a buffer of
// exactly this size and no length.
inline constexpr std::size_t kPackageDbBufferSize = TOMEWELL_DB_BUFFER_SIZE;

struct SqlConnCloser {
  void operator()(sqlite3* db) const;
};

class FirmwareScript {
 public:
  // Loads and opens nothing.
  FirmwareScript();
  // Closes as CloseFW does; never throws.
  virtual ~FirmwareScript();
  FirmwareScript(const FirmwareScript&) = delete;
  FirmwareScript& operator=(const FirmwareScript&) = delete;

  // Loads the library file `lib` once per object; later calls change
  // nothing, whatever `lib` says. Throws "Library %s not exsit!" when `lib`
  // is not a regular file, "Load library FAILED! %s(%s)" when the loader
  // refuses it.
  virtual void Load_Lib(const std::string& lib);

  // Opens the package file `fw` through the library and loads its database.
  // Returns true, at once when a database is loaded already (a different
  // `fw` is then not opened). Throws "Firmware (%s) not exsit!", "Exception
  // occurred in FirmwareScript.Load: %s(%s)" (no library, or the call
  // failed), "Read firmware %s failed!" (the library gave no database, or a
  // length beyond the buffer), "Exception occurred when connect database 87:
  // %s". Once the library has opened the package, IsLoad stays true whatever
  // fails later, so that CloseFW releases it.
  virtual bool LoadFW(const std::string& fw);

  // Loads a package database image that the caller holds, with its image
  // record; the library opens nothing, so IsLoad stays false. Returns true,
  // at once when a database is loaded already. Throws "Read firmware (no
  // image) failed!" for a null `fwBin`, an Error when no library is loaded
  // (the temporary folder comes from it), "Exception occurred when connect
  // database 136: %s".
  virtual bool OpenFW(std::optional<ByteView> fwBin, const ImageRecord& fwImage);

  // Closes the database and, when the library holds the package open,
  // releases it (once, however often this is called).
  virtual void CloseFW();

  // Keyword queries. The keyword names the table (as a quoted identifier);
  // with no database loaded they give 0 or nullopt without a query. A table
  // that the package lacks is an Error ("DatabaseError") for all but
  // QueryAll. "First row": the first when the rows are ordered by their
  // first column, ascending.
  //
  // Number of rows.
  virtual long long KeyCount(const std::string& keyword);
  // Column `index` of the first row; nullopt for an empty table. An index
  // outside the row is an Error ("IndexError").
  virtual std::optional<CellValue> ParamKey(const std::string& keyword, int index);
  // The first row; nullopt for an empty table.
  virtual std::optional<CellRow> ParamAll(const std::string& keyword);
  // The rows (first-column order) whose column `ref_index` equals `ref_val`
  // (cell_equal); empty when none does. nullopt for a negative `ref_index`,
  // or as soon as a row has no column `ref_index`.
  virtual std::optional<CellRows> ParamParam(const std::string& keyword, const CellValue& ref_val, int ref_index);
  // All rows in stored order. Any failure prints "Exception occurred in
  // QueryAll(%s): %s(%s)" and gives nullopt; it never throws.
  virtual std::optional<CellRows> QueryAll(const std::string& keyword);

  // With a name: FileLength of the first FileTable row (stored order) with
  // that FileName, 0 when there is none; `align` has no effect. With
  // nullopt: the sum over all rows of FileLength rounded up to a multiple of
  // `align` (align <= 0: not rounded). 0 with no database loaded.
  virtual long long FWBinFileSize(const std::optional<std::string>& fname, long long align = 0);

  // Reads the inner file `fname` from `offset` into the start of `buf`;
  // returns the library's count (<= buf.size()), 0 when no library is
  // loaded. Throws "Exception occurred in ReadFWBinFile: %s(%s)" on any
  // failure, a failure reported by the library included.
  virtual long long ReadFWBinFile(const std::string& fname, long long offset, int align, MutableByteView buf);

  // Adds the inner file `fname` (the first `length` bytes of `buf`) to the
  // open package through the library, and, when a database is loaded, a
  // FileTable row ("TMP_BUILD", fname, length, ""). Returns the library's
  // result, 0 when no library is loaded. Throws "Exception occurred in
  // AddFWBinFile: %s(%s)" on a failure (a length beyond `buf` among them).
  virtual long long AddFWBinFile(const std::string& fname, ByteView buf, long long length);

  // The library's comparison of `size` bytes (ignore_case 0: exact).
  // Throws an Error when no library is loaded or `size` exceeds either.
  virtual int memcmp(ByteView p1, ByteView p2, long long size, int ignore_case);

  // Attributes, as the package's users read them.
  std::shared_ptr<const ScriptLibrary> fw_op_lib;        // null until Load_Lib
  std::unique_ptr<sqlite3, SqlConnCloser> sql_conn;      // null while no database is loaded
  ImageRecord image{};                                   // zero until a package is opened
  std::string tmp_dir;                                   // the library's temporary folder, ends with "/"
  bool IsLoad = false;                                   // the library holds the package open

 private:
  void write_fixed_words();
  void release_library_package();
  std::string library_temp_dir();
  std::optional<CellRow> first_row(const std::string& keyword);
};

}  // namespace vrdl

// The chip identity of a package: the chip type and ROM version it requires,
// its chip name and package id, and the chip's vendor and product ids kept in
// the package's embedded firmware. The package id and the two chip ids make
// up the scrambler key, which lives in memory only: nothing here writes it,
// chipid_key or the ids to the log or to the host.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "Imgcraft/base_imgcraft.h"
#include "Imgcraft/private_copy.h"
#include "core/error.h"

namespace vrdl {

namespace {

constexpr std::uint32_t kPackageIdBits = 0xFF000000u;
constexpr std::uint32_t kChipIdBits = 0x00FFFFFFu;
// An embedded firmware must be larger than this to hold a package at all.
constexpr long long kEmbeddedFirmwareMin = 1024;
constexpr std::size_t kTempNameLength = 32;

const char* kind_of(const std::optional<CellValue>& v) {
  if (!v) return "no row";
  switch (v->index()) {
    case 0: return "null";
    case 1: return "an integer";
    case 2: return "a real number";
    case 3: return "text";
    default: return "a byte block";
  }
}

long long integer_cell(const std::optional<CellValue>& v, const std::string& keyword, int column) {
  if (v)
    if (const auto* n = std::get_if<long long>(&*v)) return *n;
  throw Error(fmt::format("{} column {}: expected an integer, found {}", keyword, column, kind_of(v)), "ValueError");
}

const std::string& text_cell(const std::optional<CellValue>& v, const std::string& keyword, int column) {
  if (v)
    if (const auto* s = std::get_if<std::string>(&*v)) return *s;
  throw Error(fmt::format("{} column {}: expected text, found {}", keyword, column, kind_of(v)), "ValueError");
}

}  // namespace

bool BaseImgcraft::Get_Rom_Version() {
  if (KeyCount("ROM_VER") != 1) return true;
  rely_ic_type = integer_cell(ParamKey("ROM_VER", 0), "ROM_VER", 0);
  const std::string version = trim_setting(text_cell(ParamKey("ROM_VER", 1), "ROM_VER", 1));
  if (version.empty()) throw Error("ROM_VER column 1: the ROM version text is empty", "ValueError");
  rely_rom_version = static_cast<unsigned char>(version.front());
  return true;
}

bool BaseImgcraft::Get_Package_Id() {
  // Names whose id in PACKAGE_LIST is not an integer: kept out of the table,
  // and an error only when the package's own chip has one of them.
  std::set<std::string> not_integer;
  if (KeyCount("PACKAGE_LIST") == 1) {
    const std::string package_str = text_cell(ParamKey("PACKAGE_LIST", 0), "PACKAGE_LIST", 0);
    for (const auto& [name, id] : dict_string_parse(package_str)) {
      // A digit-string name is a number, which no chip name ever equals.
      const auto* chip = std::get_if<std::string>(&name);
      if (!chip) continue;
      if (const auto* n = std::get_if<long long>(&id)) {
        package_id_dict[*chip] = static_cast<int>(*n);
        not_integer.erase(*chip);
      } else {
        package_id_dict.erase(*chip);
        not_integer.insert(*chip);
      }
    }
  }
  if (KeyCount("CHIP_NAME") != 1) return true;
  const std::string chip_string = ascii_upper(trim_setting(text_cell(ParamKey("CHIP_NAME", 0), "CHIP_NAME", 0)));
  chip_name = chip_string;
  if (not_integer.count(chip_string))
    throw Error(fmt::format("PACKAGE_LIST: the package id of {} is not an integer", chip_string), "ValueError");
  const auto entry = package_id_dict.find(chip_string);
  if (entry == package_id_dict.end()) return true;
  const int id = entry->second & 0xFF;
  support_package_id = id;
  encryption_key = static_cast<std::uint32_t>(id) << 24;
  // A chip identity known already (read before, or restored into this
  // object) keeps its place in the key.
  if (chipid_key) encryption_key |= static_cast<std::uint32_t>(*chipid_key) & kChipIdBits;
  return true;
}

bool BaseImgcraft::Get_Chipid() {
  auto take_chip_bits = [this] {
    encryption_key = (encryption_key & kPackageIdBits) | (static_cast<std::uint32_t>(*chipid_key) & kChipIdBits);
  };
  if (chipid_key) {
    take_chip_bits();
    return true;
  }
  chipid_key = 0;
  try {
    if (KeyCount("EFW") != 1) return false;
    const std::optional<CellValue> cell = ParamKey("EFW", 0);
    const auto* fwn = cell ? std::get_if<std::string>(&*cell) : nullptr;
    if (!fwn) return false;
    const long long fsize = FWBinFileSize(*fwn);
    if (fsize <= kEmbeddedFirmwareMin) return false;
    if (fsize > static_cast<long long>(CN_PAKET_SIZE))
      throw Error(fmt::format("embedded firmware {}: {} bytes do not fit the {}-byte buffer", *fwn, fsize,
                              CN_PAKET_SIZE),
                  "IndexError");
    // One byte beyond the table's size is enough to tell a longer file; only
    // then is it read again whole, so that the error gives its real length.
    Bytes buf(static_cast<std::size_t>(fsize) + 1);
    long long got = ReadFWBinFile(*fwn, 0, 1, buf);
    if (got > fsize) {
      buf = Bytes(CN_PAKET_SIZE, 0);
      got = ReadFWBinFile(*fwn, 0, 1, buf);
    }
    if (got != fsize)
      throw Error(fmt::format("embedded firmware {}: read {} bytes, the file table says {}", *fwn, got, fsize),
                  "IOError");

    const std::string name = random_hex_name(kTempNameLength);
    std::fill(temp_buffer.begin(), temp_buffer.end(), 0);
    std::copy(name.begin(), name.end(), temp_buffer.begin());
    if (!lib_script) throw Error("embedded firmware: no firmware-script library path (InitMaker first)");
    // Declared before the package object, so that the object is closed
    // before the copy goes.
    const PrivateFileCopy copy(tmp_dir + name + ".fw", ByteView(buf).first(static_cast<std::size_t>(fsize)));
    buf = Bytes();
    FirmwareScript fws;
    fws.Load_Lib(*lib_script);
    fws.LoadFW(copy.path());
    long long key = 0;
    if (fws.KeyCount("CHIPID_VENDOR_ID") == 1)
      key += (integer_cell(fws.ParamKey("CHIPID_VENDOR_ID", 0), "CHIPID_VENDOR_ID", 0) << 12) & 0xFFF000;
    if (fws.KeyCount("CHIPID_PRODUCT_ID") == 1)
      key += integer_cell(fws.ParamKey("CHIPID_PRODUCT_ID", 0), "CHIPID_PRODUCT_ID", 0) & 0xFFF;
    fws.CloseFW();
    chipid_key = key;
    take_chip_bits();
    return true;
  } catch (const std::exception& e) {
    // No half-read identity stays behind: the next call reads it afresh.
    chipid_key.reset();
    const std::string text = *e.what() ? std::string(e.what()) : error_kind(e);
    EXCEPT(-160, false, text);
    return false;
  }
}

bool BaseImgcraft::Get_Version_String() { return true; }

}  // namespace vrdl

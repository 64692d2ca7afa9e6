#include <fmt/format.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "Imgcraft/base_imgcraft.h"
#include "core/error.h"

namespace vrdl {

namespace {

// The case numbers are the positions of the alternatives in CellValue, so a change of their order
// must be repeated here.
const char* cell_kind(const CellValue& v) {
  switch (v.index()) {
    case 0: return "no value";
    case 1: return "an integer";
    case 2: return "a real number";
    case 3: return "text";
    default: return "a blob";
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether an integer setting is 0: a stored integer, a real truncated toward
// zero, or decimal text with an optional sign and white space around it.
bool integer_setting_is_zero(const std::string& keyword, int column, const CellValue& v) {
  if (const auto* i = std::get_if<long long>(&v)) return *i == 0;
  if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d))
      throw Error(fmt::format("{} column {}: {} is not an integer", keyword, column, *d), "ValueError");
    // Truncation makes 0.9 and -0.5 count as zero; NaN and infinity were refused above because
    // they have no integer part.
    return std::trunc(*d) == 0;
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::string t = trim_setting(*s);
    std::string_view digits = t;
    // One sign at most is removed: "-0" is zero, while "+" alone and "+-0" fail the digit test
    // that follows.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (!all_digits(digits))
      throw Error(fmt::format("{} column {}: '{}' is not an integer", keyword, column, *s), "ValueError");
    // Decided on the digits themselves, so no length of text overflows.
    return digits.find_first_not_of('0') == std::string_view::npos;
  }
  throw Error(fmt::format("{} column {}: expected an integer, found {}", keyword, column, cell_kind(v)), "ValueError");
}

// Digit text is refused here, unlike in integer_setting_is_zero, which reads it.
double number_setting(const std::string& keyword, int column, const CellValue& v) {
  if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  throw Error(fmt::format("{} column {}: expected a number, found {}", keyword, column, cell_kind(v)), "ValueError");
}

}  // namespace

SettingDict BaseImgcraft::dict_string_parse(const std::string& cfg_string) { return parse_setting_dict(cfg_string); }

SettingList BaseImgcraft::list_string_parse(const std::string& cfg_string) { return parse_setting_list(cfg_string); }

void BaseImgcraft::GetFWConfiguration() {
  auto one_row = [this](const std::string& kw) { return KeyCount(kw) == 1; };
  auto cell = [this](const std::string& kw, int column) {
    std::optional<CellValue> v = ParamKey(kw, column);
    return v ? std::move(*v) : CellValue{};
  };
  // A value that is trimmed or compared must be text; anything else is named
  // with its keyword and column rather than read as some text.
  auto text = [&](const std::string& kw, int column) {
    CellValue v = cell(kw, column);
    if (const auto* s = std::get_if<std::string>(&v)) return trim_setting(*s);
    throw Error(fmt::format("{} column {}: expected text, found {}", kw, column, cell_kind(v)), "ValueError");
  };

  if (one_row("UPGRADE_BAUDRATE")) upgrade_baudrate = cell("UPGRADE_BAUDRATE", 0);
  if (one_row("OTA_SUPPORT") && text("OTA_SUPPORT", 0) == "NO") {
    ota_support = false;
    ota_bin_output = false;
  }
  if (one_row("OTA_BIN_OUTPUT") && text("OTA_BIN_OUTPUT", 0) == "NO") ota_bin_output = false;
  if (one_row("BOOT_UPGRADE_SUPPORT") && text("BOOT_UPGRADE_SUPPORT", 0) == "NO") boot_upgrade_support = false;
  if (one_row("OTA_FILE_KEY")) ota_file_name_list = list_string_parse(text("OTA_FILE_KEY", 0));
  if (one_row("USB_VRDL_PROTOCOL_SWITCH") && text("USB_VRDL_PROTOCOL_SWITCH", 0) == "YES")
    usb_vrdl_protocol_switch = true;
  if (one_row("FWU_ENCRYPT") && integer_setting_is_zero("FWU_ENCRYPT", 0, cell("FWU_ENCRYPT", 0))) fwu_encrypt = false;
  if (one_row("FW_VERSION")) {
    fw_version_dict = dict_string_parse(text("FW_VERSION", 0));
    LOG.debug(setting_dict_text(fw_version_dict));
  }
  if (one_row("FW_COMPRESS")) {
    const std::string kw = "FW_COMPRESS";
    std::string type = ascii_upper(text(kw, 0));
    fw_compress_ratio = number_setting(kw, 1, cell(kw, 1)) / 100;
    compress_reserved_size = cell(kw, 2);
    compress_unit = cell(kw, 3);
    std::string verify = text(kw, 4);
    if (type == "ZLIB") {
      if (!numassist) throw Error("FW_COMPRESS: the math library is not loaded (load_math_lib first)");
      compress_entry = SegmentCodec("zlib_compress", [this](std::uint8_t* dst, std::uint32_t* dst_len,
                                                            const std::uint8_t* src, int src_len) {
        return zlib_compress(dst, dst_len, src, src_len);
      });
      decompress_entry = SegmentCodec("lib_entry0_d", numassist->codecs().lib_entry0_d);
      compress_decoder = decompress_entry;
    }
    if (verify != "YES") decompress_entry = SegmentCodec();
  }
}

// Returns 0 on success and 1 on failure. *dst_len_p holds the room in dst_buf on entry and the
// stream's length on success; a failure leaves it unchanged. An empty source may come with a null
// pointer.
int BaseImgcraft::zlib_compress(std::uint8_t* dst_buf, std::uint32_t* dst_len_p, const std::uint8_t* src_buf,
                                int src_data_size) {
  if (dst_len_p == nullptr || src_data_size < 0 || (src_buf == nullptr && src_data_size > 0)) return 1;
  if (dst_buf == nullptr && *dst_len_p > 0) return 1;
  uLong src_len = static_cast<uLong>(src_data_size);
  uLong bound = compressBound(src_len);
  if (*dst_len_p >= bound) {
    // Room for any stream: compress in place of a copy.
    uLongf n = *dst_len_p;
    if (compress2(dst_buf, &n, src_buf, src_len, Z_DEFAULT_COMPRESSION) != Z_OK) return 1;
    *dst_len_p = static_cast<std::uint32_t>(n);
    return 0;
  }
  // With less room than the bound the stream may still fit, which is known only after compressing.
  // Working in a temporary buffer keeps dst_buf untouched when it turns out too long.
  Bytes stream(bound);
  uLongf n = bound;
  if (compress2(stream.data(), &n, src_buf, src_len, Z_DEFAULT_COMPRESSION) != Z_OK) return 1;
  if (n > *dst_len_p) return 1;
  if (n > 0) std::memcpy(dst_buf, stream.data(), n);
  *dst_len_p = static_cast<std::uint32_t>(n);
  return 0;
}

// Accepts an integer or a whole real from 1 to CN_PAKET_SIZE, so 2.5 is refused. A text is refused
// even when it consists of digits, and the error shows it in quotes.
std::size_t BaseImgcraft::checked_compress_unit() const {
  double v = -1;
  if (const auto* i = std::get_if<long long>(&compress_unit)) {
    if (*i >= 1 && static_cast<unsigned long long>(*i) <= CN_PAKET_SIZE) return static_cast<std::size_t>(*i);
  } else if (const auto* d = std::get_if<double>(&compress_unit)) {
    v = *d;
    // The range is tested before the cast because converting a real that does not fit the integer
    // type is undefined; NaN fails these comparisons as well.
    if (v >= 1 && v <= static_cast<double>(CN_PAKET_SIZE) && std::trunc(v) == v) return static_cast<std::size_t>(v);
  }
  std::string shown = std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, double>) return fmt::format("{}", x);
        else if constexpr (std::is_same_v<T, std::string>) return "'" + x + "'";
        else return "a value that is no number";
      },
      compress_unit);
  throw Error(fmt::format("FW_COMPRESS column 3: segment size {} is not a whole number of 1 to {} bytes", shown,
                          CN_PAKET_SIZE),
              "ValueError");
}

}  // namespace vrdl

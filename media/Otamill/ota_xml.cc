/*
 * Turns version items and partition entries into an element tree and serialises it as UTF-8 XML.
 * Each item goes through add_items, which has element_name check the name and element_text check
 * or format the value. Both report a bad item through refuse, which throws, so a refused item
 * yields no document at all. The tree is indented and written out only after every item has been
 * accepted.
 */
#include "Otamill/ota_xml.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "Otamill/ota_member.h"
#include "core/error.h"
#include "core/utf8.h"
#include "treeread/element.h"
#include "treeread/treeread.h"

namespace vrdl {
namespace {

// XML's NameStartChar without the colon: a name with a colon is read as a
// namespace prefix, which the document does not declare.
bool name_start(char32_t c) {
  // The gaps are deliberate parts of the set: 0xD7 and 0xF7, the multiplication and division
  // signs, are not letters.
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool name_char(char32_t c) {
  // Digits, the hyphen and the dot are allowed only after the first character: "v1.2" passes, "1v"
  // does not.
  return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Characters that XML carries and that a reader gives back unchanged:
// no control character but tab and line feed (a carriage return would be
// read back as a line feed), no non-character U+FFFE/U+FFFF.
bool text_char(char32_t c) {
  if (c == '\t' || c == '\n') return true;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

// Quotes mark a text, so a message tells the integer 5 from the text "5".
std::string describe(const VersionScalar& v) {
  if (const auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
  return fmt::format("\"{}\"", printable_bytes(std::get<std::string>(v)));
}

[[noreturn]] void refuse(const std::string& where, const VersionScalar& name, const std::string& why) {
  throw Error(fmt::format("ota.xml: {} item {}: {}", where, describe(name), why), "ValueError");
}

std::string element_name(const std::string& where, const VersionScalar& name) {
  if (std::holds_alternative<long long>(name))
    refuse(where, name, "the name is an integer, not an XML element name");
  const std::string& s = std::get<std::string>(name);
  if (s.empty()) refuse(where, name, "the name is empty, not an XML element name");
  // The loop has no step of its own: next_code_point moves i past the character it reads. That is
  // why `first` is taken before the call.
  for (std::size_t i = 0; i < s.size();) {
    const bool first = i == 0;
    auto cp = next_code_point(s, i);
    if (!cp) refuse(where, name, "the name is not valid UTF-8");
    if (first ? !name_start(*cp) : !name_char(*cp))
      refuse(where, name, "the name is not an XML element name");
  }
  return s;
}

// An empty value passes and stays empty. Characters such as & and < are returned as they are, not
// escaped here.
std::string element_text(const std::string& where, const VersionScalar& name, const VersionScalar& value) {
  if (const auto* n = std::get_if<long long>(&value)) return std::to_string(*n);
  const std::string& s = std::get<std::string>(value);
  for (std::size_t i = 0; i < s.size();) {
    // Remembers where the character starts, since i may have moved by the time the message gives
    // the byte position.
    const std::size_t at = i;
    auto cp = next_code_point(s, i);
    if (!cp) refuse(where, name, fmt::format("the value is not valid UTF-8 (byte {})", at));
    if (!text_char(*cp))
      refuse(where, name,
             fmt::format("the value holds the character U+{:04X}, which XML cannot carry", +*cp));
  }
  return s;
}

void add_items(Element& parent, const std::string& where, const VersionItems& items) {
  for (const auto& [name, value] : items) {
    // The name is checked while the arguments are evaluated, so a refused name adds no element.
    ElementPtr e = sub_element(parent, element_name(where, name));
    e->text = element_text(where, name, value);
  }
}

}  // namespace

Bytes build_ota_xml(const VersionItems& fw_version_dict, const std::vector<VersionItems>& partitions_list) {
  ElementPtr root = make_element("ota_firmware");
  ElementPtr version = sub_element(*root, "firmware_version");
  add_items(*version, "firmware_version", fw_version_dict);
  ElementPtr partitions = sub_element(*root, "partitions");
  // Written even for an empty list, as 0, and placed ahead of the partition elements.
  sub_element(*partitions, "partitionsNum")->text = std::to_string(partitions_list.size());
  for (std::size_t k = 0; k < partitions_list.size(); ++k) {
    ElementPtr p = sub_element(*partitions, "partition");
    // Messages count partitions from 1, so the entry at index 0 is reported as "partition 1".
    add_items(*p, fmt::format("partition {}", k + 1), partitions_list[k]);
  }
  // Must follow the last sub_element call, so that the whole tree gets its line breaks and
  // indentation.
  xml_indent(*root, "  ", 0);
  return to_bytes(tostring(*root, /*xml_declaration=*/true));
}

}  // namespace vrdl

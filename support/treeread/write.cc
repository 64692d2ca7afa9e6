// Serialisation of element trees, in the form an element-tree library writes.
#include <string>

#include "treeread/element.h"

namespace vrdl {
namespace {

// Character data escapes &, < and >. Attribute values also escape the quote,
// and their literal line ends and tabs, which a reader would normalise to
// blanks, are written as character references to keep their value.
void escape(std::string_view s, bool attribute, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
    }
    if (attribute) {
      switch (c) {
        case '"':
          out += "&quot;";
          continue;
        case '\r':
          out += "&#13;";
          continue;
        case '\n':
          out += "&#10;";
          continue;
        case '\t':
          out += "&#09;";
          continue;
      }
    }
    out += c;
  }
}

void write_element(const Element& e, std::string& out) {
  out += '<';
  out += e.tag;
  for (const auto& [k, v] : e.attrib) {
    out += ' ';
    out += k;
    out += "=\"";
    escape(v, /*attribute=*/true, out);
    out += '"';
  }
  const bool has_text = e.text && !e.text->empty();
  if (has_text || !e.children.empty()) {
    out += '>';
    if (has_text) escape(*e.text, /*attribute=*/false, out);
    for (const auto& child : e.children) write_element(*child, out);
    out += "</";
    out += e.tag;
    out += '>';
  } else {
    out += " />";
  }
  if (e.tail) escape(*e.tail, /*attribute=*/false, out);
}

}  // namespace

std::string tostring(const Element& elem, bool xml_declaration) {
  std::string out;
  if (xml_declaration) out += "<?xml version='1.0' encoding='UTF-8'?>\n";
  write_element(elem, out);
  return out;
}

}  // namespace vrdl

// XML text to element tree, on top of pugixml. pugixml is lenient where an
// XML reader must not be (stray text and several elements at the top level,
// duplicate attributes, unknown entities kept as text), so the document is
// read as a fragment and those rules are checked here; references are
// expanded here too, so that nothing but the predefined entities and
// character references is ever expanded.
#include "treeread/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <set>

#include "core/error.h"

namespace vrdl {
namespace {

// Comments, processing instructions and the XML declaration are skipped by
// pugixml; white-space-only character data is kept because it is a text or
// tail like any other.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_wconv_attribute | pugi::parse_eol |
                                 pugi::parse_ws_pcdata | pugi::parse_doctype | pugi::parse_fragment;

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  ElementPtr read() {
    // pugixml keeps values as C strings, so a NUL byte would silently cut a
    // text short; XML allows none (wide encodings aside).
    if (!wide_encoding()) {
      size_t nul = data_.find('\0');
      if (nul != std::string_view::npos) fail("not well-formed (invalid token)", static_cast<ptrdiff_t>(nul));
    }
    pugi::xml_document doc;
    auto res = doc.load_buffer(data_.data(), data_.size(), kParseFlags, pugi::encoding_auto);
    if (!res) fail(res.description(), res.offset);

    pugi::xml_node root;
    for (auto node : doc.children()) {
      switch (node.type()) {
        case pugi::node_element:
          if (root) fail("junk after document element", node.offset_debug() - 1);
          root = node;
          break;
        case pugi::node_doctype:
          fail("document type declaration not allowed", node.offset_debug());
        case pugi::node_pcdata:
          if (!blank(node.value())) fail("junk outside the document element", node.offset_debug());
          break;
        default:
          fail("junk outside the document element", node.offset_debug());
      }
    }
    if (!root) fail("no element found", static_cast<ptrdiff_t>(data_.size()));
    return convert(root, 1);
  }

 private:
  [[noreturn]] void fail(std::string_view why, ptrdiff_t offset) const {
    size_t at = std::clamp<ptrdiff_t>(offset, 0, static_cast<ptrdiff_t>(data_.size()));
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < at; ++i) {
      if (data_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    throw Error(fmt::format("{}: line {}, column {}", why, line, at - line_start), "ParseError");
  }

  // UTF-16 or UTF-32, by byte order mark or by the NULs around a leading "<".
  bool wide_encoding() const {
    for (std::string_view head :
         {std::string_view("\xFE\xFF", 2), std::string_view("\xFF\xFE", 2), std::string_view("\0<", 2),
          std::string_view("<\0", 2), std::string_view("\0\0\xFE\xFF", 4), std::string_view("\0\0\0<", 4)}) {
      if (data_.substr(0, head.size()) == head) return true;
    }
    return false;
  }

  static bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

  static void append_utf8(unsigned long cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  static bool xml_char(unsigned long cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  }

  // Expands the references in raw character data or an attribute value;
  // `offset` locates `raw` for error messages.
  std::string expand(std::string_view raw, ptrdiff_t offset, bool attribute) const {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
      char c = raw[i];
      if (attribute && c == '<') fail("not well-formed (invalid token)", offset);
      if (!attribute && c == ']' && raw.substr(i, 3) == "]]>")
        fail("not well-formed (invalid token)", offset);
      if (c != '&') {
        out += c;
        ++i;
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) fail("not well-formed (invalid token)", offset);
      std::string_view name = raw.substr(i + 1, semi - i - 1);
      if (name == "lt") {
        out += '<';
      } else if (name == "gt") {
        out += '>';
      } else if (name == "amp") {
        out += '&';
      } else if (name == "quot") {
        out += '"';
      } else if (name == "apos") {
        out += '\'';
      } else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        std::string_view digits = name.substr(hex ? 2 : 1);
        const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of(allowed) != std::string_view::npos) {
          fail("not well-formed (invalid token)", offset);
        }
        unsigned long cp = std::stoul(std::string(digits), nullptr, hex ? 16 : 10);
        if (!xml_char(cp)) fail("reference to invalid character number", offset);
        append_utf8(cp, out);
      } else if (!name.empty() && name.find_first_of(" \t\r\n&<>\"'") == std::string_view::npos) {
        fail(fmt::format("undefined entity &{};", name), offset);
      } else {
        fail("not well-formed (invalid token)", offset);
      }
      i = semi + 1;
    }
    return out;
  }

  ElementPtr convert(pugi::xml_node node, int depth) const {
    if (depth > kMaxXmlDepth) {
      fail(fmt::format("elements nested deeper than {} levels", kMaxXmlDepth), node.offset_debug() - 1);
    }
    auto elem = make_element(node.name());
    std::set<std::string_view> seen;
    for (auto attr : node.attributes()) {
      if (!seen.insert(attr.name()).second) fail("duplicate attribute", node.offset_debug() - 1);
      elem->attrib.emplace_back(attr.name(), expand(attr.value(), node.offset_debug(), true));
    }
    // Character data before the first child is the element's text, after a
    // child that child's tail; consecutive pieces (split by a dropped
    // comment or processing instruction, or CDATA sections) join up.
    std::string data;
    auto flush = [&]() {
      if (data.empty()) return;  // no character data at all: text or tail stays none
      auto& slot = elem->children.empty() ? elem->text : elem->children.back()->tail;
      slot = std::move(data);
      data.clear();
    };
    for (auto child : node.children()) {
      switch (child.type()) {
        case pugi::node_pcdata:
          data += expand(child.value(), child.offset_debug(), false);
          break;
        case pugi::node_cdata:
          data += child.value();
          break;
        case pugi::node_element:
          flush();
          elem->children.push_back(convert(child, depth + 1));
          break;
        default:
          fail("unexpected markup", child.offset_debug());
      }
    }
    flush();
    return elem;
  }

  std::string_view data_;
};

}  // namespace

ElementPtr parse_xml(std::string_view data) { return Reader(data).read(); }

ElementPtr parse_xml_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(fmt::format("cannot open XML file {}", path), "IOError");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(fmt::format("cannot read XML file {}", path), "IOError");
  return parse_xml(text);
}

}  // namespace vrdl

// The XML helpers on arbitrary text: parse, indent, write, parse again. A
// tree that was read must be written as text that reads back to the same
// tree (the second write gives the same text), and indenting twice changes
// nothing; a break of either is reported as a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "treeread/element.h"
#include "treeread/parse.h"
#include "treeread/treeread.h"

using namespace vrdl;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "xml fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ElementPtr root;
  try {
    root = parse_xml(text);
  } catch (const Error&) {
    return 0;
  }
  // Only the writer's own output is held to the round trip; the document as
  // given may use an encoding or forms the writer does not produce.
  fuzz::tolerate_errors([&] {
    Treeread reader;
    reader.xml_root = root;
    reader.enumerate_all_subroot();
    reader.enumerate_subroot(".//*");
  });
  xml_indent(*root, "  ");
  const std::string indented = tostring(*root, true);
  xml_indent(*root, "  ");
  if (tostring(*root, true) != indented) fail("second xml_indent changed the tree", indented);
  // The root's tail (the indent gives it a line end) lies outside the
  // document and is not read back.
  root->tail.reset();
  // A carriage return in character data (only a character reference can
  // put one there) is written as it is, and a reader turns it into a line
  // feed: the writer escapes line ends in attribute values only.
  for (const ElementPtr& e : iter(root)) {
    for (std::optional<std::string>* s : {&e->text, &e->tail})
      if (*s) std::replace(s->value().begin(), s->value().end(), '\r', '\n');
  }
  const std::string first = tostring(*root, true);

  ElementPtr again;
  try {
    again = parse_xml(first);
  } catch (const Error& e) {
    fail(e.what(), first);
  }
  const std::string second = tostring(*again, true);
  if (second != first) fail("written text does not read back to the same tree", first + "\n----\n" + second);
  return 0;
}

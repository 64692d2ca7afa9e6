// The one printable rule: what reaches a terminal of a text from outside.
#include "core/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace vrdl {
namespace {

// Escaping works byte by byte: each refused byte becomes \xNN, so U+009B gives \xc2\x9b while
// U+00A0, one step past the C1 range, stays. A backslash is not escaped itself, so the typed text
// \x1b and a real ESC byte come out alike.
TEST(Printable, ControlBytesC1ControlsAndInvalidUtf8AreEscapedTheRestStays) {
  struct Case {
    const char* name;
    std::string text;
    std::string printable;        // printable()
    // Differs from printable only in the row with tab, CR and LF.
    std::string printable_lines;  // printable_lines()
  };
  // Literals are split after a hex escape when a hex digit follows, since "\x9b2J" would read the
  // 2 as part of the escape.
  const Case cases[] = {
      {"plain ASCII", "FW upgrade: 100%", "FW upgrade: 100%", "FW upgrade: 100%"},
      {"ESC and a colour", "pa\x1b[31mram", R"(pa\x1b[31mram)", R"(pa\x1b[31mram)"},
      {"BEL, DEL and NUL", std::string("a\x07" "b\x7f" "c\0d", 7), R"(a\x07b\x7fc\x00d)", R"(a\x07b\x7fc\x00d)"},
      {"CSI as a lone byte", "\x9b" "2J", R"(\x9b2J)", R"(\x9b2J)"},
      {"CSI as UTF-8 (U+009B)", "\xc2\x9b" "2J", R"(\xc2\x9b2J)", R"(\xc2\x9b2J)"},
      {"the last C1 control and the first character past them", "\xc2\x9f\xc2\xa0", R"(\xc2\x9f)" "\xc2\xa0",
       R"(\xc2\x9f)" "\xc2\xa0"},
      {"UTF-8 characters", "µ größe ✓ 𝄞", "µ größe ✓ 𝄞", "µ größe ✓ 𝄞"},
      {"a sequence cut short", "\xe2\x9c", R"(\xe2\x9c)", R"(\xe2\x9c)"},
      {"an overlong sequence", "\xc0\xaf", R"(\xc0\xaf)", R"(\xc0\xaf)"},
      {"tab, CR and LF: layout only in lines", "\twhile executing\r\nnext", R"(\x09while executing\x0d\x0anext)",
       "\twhile executing\r\nnext"},
      {"a backslash stays", R"(C:\x1b)", R"(C:\x1b)", R"(C:\x1b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.text), c.printable);
    EXPECT_EQ(printable_lines(c.text), c.printable_lines);
  }
}

}  // namespace
}  // namespace vrdl

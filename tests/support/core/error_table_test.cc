// The one failure-code rule of the error table: the text's own code, else
// the fallback text's, else 1, and never 0.
#include "core/error_table.h"

#include <gtest/gtest.h>

#include <string>

namespace vrdl {
namespace {

TEST(ErrorTableFailureCode, OwnCodeThenFallbackThenOneNeverZero) {
  const ErrorTable table{{"OPERATION FAIL", 2}, {"FW TOO BIG", 11}, {"QUIET", 0}};
  const ErrorTable no_fallback{{"FW TOO BIG", 11}};
  const ErrorTable zero_fallback{{"OPERATION FAIL", 0}};
  struct Case {
    const ErrorTable& table;
    std::string text;
    int with_fallback;  // failure_code(text, "OPERATION FAIL")
    int alone;          // failure_code(text)
  };
  const Case cases[] = {
      {table, "FW TOO BIG", 11, 11},     // its own code
      {table, "unknown text", 2, 1},     // the fallback's code, else 1
      {table, "QUIET", 1, 1},            // a text mapped to 0 is still a failure
      {no_fallback, "unknown", 1, 1},    // no fallback in the table: 1
      {zero_fallback, "unknown", 1, 1},  // a fallback mapped to 0: 1
      {zero_fallback, "OPERATION FAIL", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.table.failure_code(c.text, "OPERATION FAIL"), c.with_fallback);
    EXPECT_EQ(c.table.failure_code(c.text), c.alone);
  }
}

}  // namespace
}  // namespace vrdl

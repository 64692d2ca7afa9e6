#include "wrapsmith/call_wrappers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"

namespace vrdl {
namespace {

TEST(TimeConsume, ReportsTheQuotedNameAndTheSecondsAndPassesTheResultOn) {
  FakeClock fake;
  ScopedClock scoped(fake);
  int seen = 0;
  auto timed =
      time_consume("five", std::function<int(int, const std::string&)>([&](int a, const std::string& b) {
                     seen = a + static_cast<int>(b.size());
                     // Only the operation moves the fake clock, so the measured time is exactly
                     // 1.25 seconds, printed with six decimals.
                     fake.advance(seconds(1.25));
                     return 5;
                   }));
  ScopedConsoleCapture out;
  EXPECT_EQ(timed(2, "abc"), 5);
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(out.text(), "'five' consume(second): 1.250000.\n");
}

TEST(CallWrappers, AFailureIsPrintedWithItsKindAndGivesMinusOne) {
  struct Case {
    const char* name;
    std::function<double()> op;
    const char* line;
  };
  // The printed kind is the second argument of Error, or "Exception" without one. A standard
  // out_of_range appears as IndexError.
  const Case cases[] = {
      {"system failure", []() -> double { throw Error("FW TOO BIG"); }, "Exception(FW TOO BIG)\n"},
      {"input failure", []() -> double { throw Error("bad length", "ValueError"); },
       "ValueError(bad length)\n"},
      {"library failure", []() -> double { throw std::out_of_range("index 9"); }, "IndexError(index 9)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScopedConsoleCapture out;
      EXPECT_EQ(time_consume("op", c.op)(), -1.0);
      // No timing line for a call that failed.
      EXPECT_EQ(out.text(), c.line);
    }
    {
      ScopedConsoleCapture out;
      testing::internal::CaptureStderr();
      EXPECT_EQ(except_wrapper(c.op)(), -1.0);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(out.text(), c.line);
      EXPECT_FALSE(err.empty());
    }
  }
}

TEST(ExceptWrapper, PassesTheResultOnAndWritesTheFailureChainToStandardError) {
  ScopedConsoleCapture out;
  EXPECT_EQ(except_wrapper(std::function<long long(long long)>([](long long v) { return v * 2; }))(21), 42);
  EXPECT_EQ(out.text(), "");

  auto nested = except_wrapper(std::function<int()>([]() -> int {
    try {
      throw Error("COM PORT DISCONNECT", "IOError");
    } catch (...) {
      // Thrown inside the handler, so the caught error is attached as the cause. Standard error
      // lists the outer error first and the cause indented below it, while the console gets the
      // outer one alone.
      std::throw_with_nested(Error("OPERATION FAIL"));
    }
  }));
  testing::internal::CaptureStderr();
  EXPECT_EQ(nested(), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Exception: OPERATION FAIL\n  IOError: COM PORT DISCONNECT\n");
  EXPECT_EQ(out.text(), "Exception(OPERATION FAIL)\n");
}

TEST(ExceptWrapper, TheFailureChainOnStandardErrorIsPrintable) {
  auto nested = except_wrapper(std::function<int()>([]() -> int {
    try {
      throw Error("File pa\x1b[31mram.bin\x07 NOT exist!", "IOError");
    } catch (...) {
      std::throw_with_nested(Error("OPERATION FAIL\x9b"));
    }
  }));
  ScopedConsoleCapture out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nested(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            R"(Exception: OPERATION FAIL\x9b)" "\n" R"(  IOError: File pa\x1b[31mram.bin\x07 NOT exist!)" "\n");
  EXPECT_EQ(out.text(), R"(Exception(OPERATION FAIL\x9b))" "\n");
}

TEST(CallWrappers, WhatIsNoOrdinaryFailurePassesThrough) {
  // An int is not derived from std::exception, so neither wrapper may turn it into -1.
  auto op = std::function<int()>([]() -> int { throw 7; });
  EXPECT_THROW(time_consume("op", op)(), int);
  EXPECT_THROW(except_wrapper(op)(), int);
}

}  // namespace
}  // namespace vrdl

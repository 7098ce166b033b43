#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/operations.h"
#include "platform/vm/error.h"
#include "platform/vm/executor.h"
#include "platform/vm/numbers.h"

namespace quentar::vm {
namespace {

TEST(Str, WidthEightRightAlignedRoundedHalfAwayFromZero) {
  struct Case {
    double number;
    const char* text;
  } cases[] = {
      {1, "       1"},           {12.5, "      13"},  {-2.5, "      -3"},
      {-0.4, "       0"},        {99999999, "99999999"}, {100000000, "********"},
      {-9999999, "-9999999"},    {-10000000, "********"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.number, 8, 0), c.text) << c.number;
  EXPECT_EQ(format_integer(100000000, 8), "********");
  EXPECT_EQ(format_integer(12345678, 8), "12345678");
}

// An integer, the width asked for and the text STR gives.
struct IntegerCase {
  std::int64_t number;
  std::optional<int> width;
  std::string text;
};

TEST(Str, IntegersAreRightAlignedInAnyWidth) {
  const IntegerCase cases[] = {
      {0, 8, "       0"},
      {-1, 2, "-1"},
      {-10, 2, "**"},
      {42, std::nullopt, "        42"},
      {INT64_MIN, 20, "-9223372036854775808"},
      {INT64_MAX, 19, "9223372036854775807"},
      {7, 30, std::string(29, ' ') + "7"},  // wider than any integer's digits
      {7, 0, ""},
      {7, -3, ""},
  };
  for (const IntegerCase& c : cases) EXPECT_EQ(format_integer(c.number, c.width), c.text) << c.number;
}

// The text an integer gets in a width, worked out the plain way.
std::string reference_integer_text(std::int64_t number, int width) {
  const std::string digits = std::to_string(number);
  if (width <= 0) return "";
  if (digits.size() > static_cast<std::size_t>(width)) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
}

TEST(Str, IntegersMatchTheirDecimalDigitsAtEveryDigitCountAndWidth) {
  std::vector<std::int64_t> numbers{0, INT64_MIN, INT64_MAX, INT64_MIN + 1};
  for (std::int64_t power = 1;; power *= 10) {
    for (std::int64_t n : {power - 1, power, power + 1, 5 * power}) {
      numbers.push_back(n);
      numbers.push_back(-n);
    }
    if (power > INT64_MAX / 10) break;  // 10^18, the last power of ten that fits
  }
  for (std::int64_t n : numbers) {
    for (int width = -1; width <= 26; ++width) {
      EXPECT_EQ(format_integer(n, width), reference_integer_text(n, width)) << n << " in " << width;
      EXPECT_EQ(integer_string(n, width).as_string(), reference_integer_text(n, width)) << n << " in " << width;
    }
  }
}

TEST(Str, EachResultKeepsItsTextWhileLaterResultsAreMade) {
  const IntegerCase cases[] = {
      {1, 8, "       1"}, {22, 8, "      22"}, {-3, 4, "  -3"}, {123456789, 8, "********"},
      {5, std::nullopt, "         5"}, {77, 30, std::string(28, ' ') + "77"}, {6, 1, "6"},
  };
  std::vector<Value> results;
  for (const IntegerCase& c : cases) {
    Value args[] = {Value::integer(c.number), c.width ? Value::integer(*c.width) : Value()};
    Call call{std::span(args, c.width ? 2 : 1), Value()};
    ops::str(call);
    results.push_back(call.result);
    Value joined = call.result;
    joined.mutable_string() += "!";  // a caller changing its copy in place leaves the result alone
  }
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].as_string(), cases[i].text) << i;
}

// A counter's next number is made from the last text by counting up: across carries, a new digit,
// the width running out and coming back, negative numbers, jumps and a change of width, every
// text must be the plain one, and results held meanwhile keep theirs.
TEST(Str, ConsecutiveIntegersCountUpFromTheLastText) {
  std::vector<std::pair<std::int64_t, int>> calls;
  for (int width : {1, 2, 3, 8}) {
    for (std::int64_t n = -12; n <= 1100; ++n) calls.emplace_back(n, width);
  }
  for (std::int64_t n : {99999997, 99999998, 99999999, 100000000, 100000001, 5, 6}) calls.emplace_back(n, 8);
  for (std::int64_t n : {INT64_MAX - 1, INT64_MAX, INT64_MIN, INT64_MIN + 1}) calls.emplace_back(n, 20);
  calls.emplace_back(7, 4);
  calls.emplace_back(8, 5);  // the next number, in another width
  calls.emplace_back(9, 5);
  std::vector<Value> held;
  for (const auto& [n, width] : calls) {
    const Value result = integer_string(n, width);
    ASSERT_EQ(result.as_string(), reference_integer_text(n, width)) << n << " in " << width;
    if (n % 97 == 0) held.push_back(result);
  }
  std::size_t at = 0;
  for (const auto& [n, width] : calls) {
    if (n % 97 == 0) {
      EXPECT_EQ(held[at++].as_string(), reference_integer_text(n, width)) << n;
    }
  }
}

TEST(Str, NonNumberRaisesArgumentError1099) {
  reset_executor_for_tests();
  std::vector<Error> seen;
  install_error_handler([&](const Error& e) {
    seen.push_back(e);
    return Answer::Default;
  });
  Value args[] = {Value::date(Date{2451545}), Value::integer(8)};
  Call call{args, Value()};
  ops::str(call);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].subsystem, "BASE");
  EXPECT_EQ(seen[0].subcode, 1099u);
  EXPECT_EQ(seen[0].general_code, general::kArgument);
  EXPECT_EQ(seen[0].operation, "STR");
  EXPECT_FALSE(seen[0].can_retry);
  EXPECT_FALSE(seen[0].can_default);
  install_error_handler(nullptr);
}

}  // namespace
}  // namespace quentar::vm

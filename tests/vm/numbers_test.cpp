#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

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

TEST(Str, IntegersAreRightAlignedInAnyWidth) {
  struct Case {
    std::int64_t number;
    std::optional<int> width;
    std::string text;
  } cases[] = {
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
  for (const Case& c : cases) EXPECT_EQ(format_integer(c.number, c.width), c.text) << c.number;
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

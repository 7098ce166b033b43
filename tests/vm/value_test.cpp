// Values share their strings and arrays: a copy is another hold on the same text, and a change
// in place (mutable_string) must never reach the other holders.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "platform/vm/value.h"

namespace quentar::vm {
namespace {

TEST(ValueTest, ChangingASharedStringLeavesEveryOtherCopyAsItWas) {
  const Value constant = Value::string("lendo..: ");
  for (int round = 0; round < 3; ++round) {  // buffers come back from the kept texts each round
    Value joined = constant;
    Value second = joined;
    joined.mutable_string() += std::to_string(round);
    EXPECT_EQ(joined.as_string(), "lendo..: " + std::to_string(round));
    EXPECT_EQ(second.as_string(), "lendo..: ");
    EXPECT_EQ(constant.as_string(), "lendo..: ");
  }
  Value alone = Value::string("a");
  alone.mutable_string() += "b";  // no other holder: changed in place
  EXPECT_EQ(alone.as_string(), "ab");
}

TEST(ValueTest, CopiesAssignmentsAndMovesKeepKindAndContents) {
  const Value values[] = {Value(),
                          Value::logical(true),
                          Value::integer(-7),
                          Value::number(2.5),
                          Value::string(std::string(300, 'x')),  // longer than a kept buffer
                          Value::date(Date{2451545}),
                          Value::array({Value::integer(1), Value::string("two")})};
  const auto same = [](const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case Value::Kind::Nil: return true;
      case Value::Kind::Logical: return a.as_logical() == b.as_logical();
      case Value::Kind::Integer: return a.as_integer() == b.as_integer();
      case Value::Kind::Double: return a.as_double() == b.as_double();
      case Value::Kind::String: return a.as_string() == b.as_string();
      case Value::Kind::Date: return a.as_date() == b.as_date();
      case Value::Kind::Array:
        return a.as_array().size() == b.as_array().size() && b.as_array()[1].as_string() == "two";
    }
    return false;
  };
  for (const Value& from : values) {
    for (const Value& over : values) {  // every kind assigned over every kind
      Value copy = over;
      copy = from;
      EXPECT_TRUE(same(copy, from)) << static_cast<int>(from.kind()) << " over " << static_cast<int>(over.kind());
      Value target = over;
      Value source = from;
      target = std::move(source);
      EXPECT_TRUE(same(target, from));
      EXPECT_TRUE(source.is_nil());  // a value moved from is nil
    }
    Value self = from;
    const Value& alias = self;
    self = alias;
    EXPECT_TRUE(same(self, from));
    Value moved(std::move(self));
    EXPECT_TRUE(same(moved, from));
  }
}

TEST(ValueTest, ReadingTheWrongKindThrows) {
  EXPECT_THROW((void)Value::integer(1).as_string(), std::bad_variant_access);
  EXPECT_THROW((void)Value::string("1").as_integer(), std::bad_variant_access);
  EXPECT_THROW((void)Value().as_double(), std::bad_variant_access);
  EXPECT_EQ(Value::integer(3).as_double(), 3.0);
  Value number = Value::integer(1);
  EXPECT_THROW(number.mutable_string(), std::bad_variant_access);
}

}  // namespace
}  // namespace quentar::vm

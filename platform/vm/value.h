// The values that procedure code and run-time operations exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quentar::vm {

class Value;
using Array = std::vector<Value>;

// A calendar date as a day number (days since 1 January 4713 BC, as Julian day numbers count);
// 0 is the empty date.
struct Date {
  std::int32_t julian = 0;
  bool operator==(const Date&) const = default;
};

class Value {
 public:
  enum class Kind { Nil, Logical, Integer, Double, String, Date, Array };

  Value() = default;
  static Value logical(bool b) { return Value(b); }
  static Value integer(std::int64_t i) { return Value(i); }
  static Value number(double d) { return Value(d); }
  static Value string(std::string s) { return Value(std::move(s)); }
  static Value date(Date d) { return Value(d); }
  static Value array(Array items) { return Value(std::make_shared<Array>(std::move(items))); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_nil() const { return kind() == Kind::Nil; }
  bool is_logical() const { return kind() == Kind::Logical; }
  bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Double; }
  bool is_string() const { return kind() == Kind::String; }

  bool as_logical() const { return std::get<bool>(data_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(data_); }
  // Integers and doubles alike, as a double.
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  Date as_date() const { return std::get<Date>(data_); }
  const Array& as_array() const { return *std::get<std::shared_ptr<Array>>(data_); }

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, double, std::string, Date,
                            std::shared_ptr<Array>>;
  template <typename T>
  explicit Value(T v) : data_(std::move(v)) {}
  Data data_;
};

}  // namespace quentar::vm

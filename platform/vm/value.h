// The values that procedure code and run-time operations exchange.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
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

// A tagged union. Nil, logical, integer, double and date are one 64-bit word. Strings and arrays
// are shared and counted: copying one shares it, and a change (mutable_string) first
// takes a copy of its own when the text is shared. Released texts are kept for reuse with their
// buffers, so building strings on the hot path does not allocate. Values belong to the run-time's
// one thread. Reading a value as the wrong kind throws std::bad_variant_access; a value moved
// from is nil.
class Value {
 public:
  // The kinds that share their contents come last, so that one comparison tells them.
  enum class Kind { Nil, Logical, Integer, Double, Date, String, Array };

  Value() noexcept : bits_(0) {}
  Value(const Value& other) { copy_in(other); }
  Value(Value&& other) noexcept { take(other); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      Value copy(other);
      clear();
      take(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~Value() {
    if (shares()) let_go();
  }

  static Value logical(bool b) { return Value(Kind::Logical, b ? 1 : 0); }
  static Value integer(std::int64_t i) { return Value(Kind::Integer, std::bit_cast<std::uint64_t>(i)); }
  static Value number(double d) { return Value(Kind::Double, std::bit_cast<std::uint64_t>(d)); }
  static Value string(std::string s);
  static Value string(std::string_view s);  // into a kept buffer: no allocation for short texts
  static Value string(const char* s) { return string(std::string_view(s)); }
  static Value date(Date d) { return Value(Kind::Date, static_cast<std::uint32_t>(d.julian)); }
  static Value array(Array items);

  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::Nil; }
  bool is_logical() const { return kind_ == Kind::Logical; }
  bool is_number() const { return kind_ == Kind::Integer || kind_ == Kind::Double; }
  bool is_string() const { return kind_ == Kind::String; }

  bool as_logical() const {
    expect(Kind::Logical);
    return bits_ != 0;
  }
  std::int64_t as_integer() const {
    expect(Kind::Integer);
    return std::bit_cast<std::int64_t>(bits_);
  }
  // Integers and doubles alike, as a double.
  double as_double() const {
    if (kind_ == Kind::Integer) return static_cast<double>(std::bit_cast<std::int64_t>(bits_));
    expect(Kind::Double);
    return std::bit_cast<double>(bits_);
  }
  const std::string& as_string() const {
    expect(Kind::String);
    return text()->chars;
  }
  Date as_date() const {
    expect(Kind::Date);
    return Date{static_cast<std::int32_t>(static_cast<std::uint32_t>(bits_))};
  }
  const Array& as_array() const {
    expect(Kind::Array);
    return items()->elements;
  }

  // The text of a string value, for changes in place (a join that reuses the buffer); unshared
  // first when another value holds the same text.
  std::string& mutable_string() {
    expect(Kind::String);
    if (text()->refs > 1) unshare();
    return text()->chars;
  }

 private:
  // The shared part of a string or an array; the payload word points at it.
  struct Counted {
    std::uint32_t refs = 1;
  };
  struct Text : Counted {
    std::string chars;
    Text* next_free = nullptr;
  };
  struct Items : Counted {
    explicit Items(Array e) : elements(std::move(e)) {}
    Array elements;
  };

  Value(Kind kind, std::uint64_t bits) noexcept : kind_(kind), bits_(bits) {}
  void expect(Kind kind) const {
    if (kind_ != kind) wrong_kind();
  }
  [[noreturn]] static void wrong_kind();

  Counted* counted() const { return std::bit_cast<Counted*>(bits_); }
  Text* text() const { return static_cast<Text*>(counted()); }
  Items* items() const { return static_cast<Items*>(counted()); }
  void hold(Kind kind, Counted* shared) {
    kind_ = kind;
    bits_ = std::bit_cast<std::uint64_t>(shared);
  }

  // other's contents into this empty value; other is left nil. The payload is one word whatever
  // the kind, so this copies it without looking.
  void take(Value& other) noexcept {
    kind_ = other.kind_;
    bits_ = other.bits_;
    other.kind_ = Kind::Nil;
    other.bits_ = 0;
  }
  void copy_in(const Value& other) {
    kind_ = other.kind_;
    bits_ = other.bits_;
    if (shares()) ++counted()->refs;
  }
  bool shares() const { return kind_ >= Kind::String; }
  void clear() noexcept {
    if (shares()) let_go();
    kind_ = Kind::Nil;
    bits_ = 0;
  }
  // Gives up this value's hold on its text or array.
  void let_go() noexcept;
  static Text* new_text();
  static void release(Text* text) noexcept;
  void unshare();

  Kind kind_ = Kind::Nil;
  std::uint64_t bits_;  // the payload of a plain kind, or the address of the shared part
};

}  // namespace quentar::vm

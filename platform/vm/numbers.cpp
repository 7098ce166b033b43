#include "platform/vm/numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/operations.h"
#include "platform/vm/error.h"

namespace quentar::vm {

std::string format_number(double number, std::optional<int> width, int decimals) {
  if (decimals < 0) decimals = 0;
  const int columns = width.value_or(decimals > 0 ? 11 + decimals : 10);
  const double scale = std::pow(10.0, decimals);
  double rounded = std::round(number * scale) / scale;
  if (rounded == 0) rounded = 0;  // no "-0"
  char buffer[400];
  std::string text;
  if (std::isfinite(rounded) && std::fabs(rounded) < 1e300) {
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, rounded);
    text = buffer;
  }
  if (columns <= 0) return "";
  if (text.empty() || static_cast<int>(text.size()) > columns) {
    return std::string(static_cast<std::size_t>(columns), '*');
  }
  return std::string(static_cast<std::size_t>(columns) - text.size(), ' ') + text;
}

namespace {

constexpr std::size_t kShortWidth = 24;  // the longest integer is 20 characters

// "00", "01", ... "99": two digits a step halves the divisions.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Blanks in out[0, width), eight a step where the width allows.
void put_blanks(char* out, std::size_t width) {
  constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (width < sizeof kBlanks) return void(std::fill_n(out, width, ' '));
  for (std::size_t i = 0; i + sizeof kBlanks <= width; i += sizeof kBlanks) std::memcpy(out + i, kBlanks, sizeof kBlanks);
  std::memcpy(out + width - sizeof kBlanks, kBlanks, sizeof kBlanks);  // the rest, overlapping
}

// The sign and digits of number right-aligned in out[0, width), blanks before them; the digits
// from the right, two a step. False when they do not fit (out is then partly written).
bool put_right_aligned(std::int64_t number, char* out, std::size_t width) {
  put_blanks(out, width);
  char* at = out + width;
  const auto room = [&] { return static_cast<std::size_t>(at - out); };
  std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  do {
    if (magnitude >= 10) {
      if (room() < 2) return false;
      const std::size_t pair = 2 * static_cast<std::size_t>(magnitude % 100);
      at -= 2;
      at[0] = kDigitPairs[pair];
      at[1] = kDigitPairs[pair + 1];
      magnitude /= 100;
    } else {
      if (room() < 1) return false;
      *--at = static_cast<char>('0' + magnitude);
      magnitude = 0;
    }
  } while (magnitude != 0);
  if (number < 0) {
    if (room() < 1) return false;
    *--at = '-';
  }
  return true;
}

// Adds one to the non-negative integer right-aligned in text, digit by digit from the right, as
// a counter does; false when it no longer fits (text is then partly written).
bool count_up(std::string& text) {
  for (auto digit = text.rbegin(); digit != text.rend(); ++digit) {
    if (*digit == '9') {
      *digit = '0';
      continue;
    }
    *digit = *digit == ' ' ? '1' : static_cast<char>(*digit + 1);
    return true;
  }
  return false;
}

// format_integer into out[0, width) for widths 1 to kShortWidth, without an allocation; false
// when the number did not fit (out holds asterisks).
bool put_short_integer(std::int64_t number, char* out, std::size_t width) {
  if (put_right_aligned(number, out, width)) return true;
  std::fill_n(out, width, '*');
  return false;
}

}  // namespace

std::string format_integer(std::int64_t number, std::optional<int> width) {
  const int columns = width.value_or(10);
  if (columns <= 0) return "";
  const auto size = static_cast<std::size_t>(columns);
  if (size <= kShortWidth) {
    std::string text(size, ' ');
    put_short_integer(number, text.data(), size);
    return text;
  }
  const std::string digits = std::to_string(number);
  if (digits.size() > size) return std::string(size, '*');
  return std::string(size - digits.size(), ' ') + digits;
}

namespace {

[[gnu::noinline]] Value wide_integer_string(std::int64_t number, int width) {
  return Value::string(format_integer(number, width));
}

}  // namespace

Value integer_string(std::int64_t number, std::optional<int> width) {
  const int columns = width.value_or(10);
  if (columns <= 0 || static_cast<std::size_t>(columns) > kShortWidth) return wide_integer_string(number, columns);
  // The text of the last result is kept and written over in place when nobody else holds it any
  // more (the usual case: the caller has joined or shown it and let it go); mutable_string()
  // gives it a text of its own otherwise. Either way no allocation once the buffer exists.
  // A counter shown one step at a time is the usual caller: the text of the number after the
  // last one comes from the last text by counting up (a copy made by mutable_string holds the
  // same text).
  static Value kept = Value::string(std::string_view());
  static std::int64_t kept_number = -1;  // the non-negative number kept holds; -1 for none
  std::string& text = kept.mutable_string();
  if (text.size() != static_cast<std::size_t>(columns)) {
    text.resize(static_cast<std::size_t>(columns));
    kept_number = -1;
  }
  const bool next = kept_number >= 0 && number > 0 && number - 1 == kept_number;
  if (next && count_up(text)) {
    kept_number = number;
  } else {
    const bool fits = put_short_integer(number, text.data(), text.size());
    kept_number = fits && number >= 0 ? number : -1;
  }
  return kept;
}

}  // namespace quentar::vm

namespace quentar::ops {
namespace {

// A width or a count of decimals as an int; beyond any screen or field it is cut to a bound, so
// the conversion is always defined.
int bounded_int(double value) {
  constexpr double kBound = 65535;
  if (!(value > -kBound)) return static_cast<int>(-kBound);  // NaN too
  if (value > kBound) return static_cast<int>(kBound);
  return static_cast<int>(value);
}

// STR of something that is not a number. Kept out of line, like the other rare paths below, so
// that the usual call sets up no room for an error or a temporary text.
[[gnu::noinline]] void raise_argument_error() {
  vm::Error error;
  error.subsystem = "BASE";
  error.subcode = 1099;
  error.general_code = vm::general::kArgument;
  error.description = "Argument error";
  error.operation = "STR";
  vm::raise(std::move(error));
}

[[gnu::noinline]] vm::Value number_string(double number, std::optional<int> width, int decimals) {
  return vm::Value::string(vm::format_number(number, width, decimals));
}

}  // namespace

void str(vm::Call& call) {
  const vm::Value* number = call.arg(0);
  if (number == nullptr || !number->is_number()) return raise_argument_error();
  std::optional<int> width;
  if (const vm::Value* w = call.arg(1); w != nullptr && w->is_number()) {
    width = bounded_int(w->as_double());
  }
  int decimals = 0;
  if (const vm::Value* d = call.arg(2); d != nullptr && d->is_number()) {
    decimals = bounded_int(d->as_double());
  }
  call.result = number->kind() == vm::Value::Kind::Integer && decimals <= 0
                    ? vm::integer_string(number->as_integer(), width)
                    : number_string(number->as_double(), width, decimals);
}

}  // namespace quentar::ops

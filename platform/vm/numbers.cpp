#include "platform/vm/numbers.h"

#include <algorithm>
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

// format_integer for widths 1 to kShortWidth, in buffer, without an allocation.
std::string_view short_integer_text(std::int64_t number, std::size_t width, char (&buffer)[kShortWidth]) {
  char* const end = buffer + kShortWidth;
  char* first = end;
  std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) *--first = '-';
  if (static_cast<std::size_t>(end - first) > width) {
    std::fill(end - width, end, '*');
  } else {
    std::fill(end - width, first, ' ');
  }
  return {end - width, width};
}

}  // namespace

std::string format_integer(std::int64_t number, std::optional<int> width) {
  const int columns = width.value_or(10);
  if (columns <= 0) return "";
  const auto size = static_cast<std::size_t>(columns);
  char buffer[kShortWidth];
  if (size <= kShortWidth) return std::string(short_integer_text(number, size, buffer));
  const std::string digits = std::to_string(number);
  if (digits.size() > size) return std::string(size, '*');
  return std::string(size - digits.size(), ' ') + digits;
}

Value integer_string(std::int64_t number, std::optional<int> width) {
  const int columns = width.value_or(10);
  char buffer[kShortWidth];
  if (columns > 0 && static_cast<std::size_t>(columns) <= kShortWidth) {
    return Value::string(short_integer_text(number, static_cast<std::size_t>(columns), buffer));
  }
  return Value::string(format_integer(number, width));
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

}  // namespace

void str(vm::Call& call) {
  const vm::Value* number = call.arg(0);
  if (number == nullptr || !number->is_number()) {
    vm::Error error;
    error.subsystem = "BASE";
    error.subcode = 1099;
    error.general_code = vm::general::kArgument;
    error.description = "Argument error";
    error.operation = "STR";
    vm::raise(std::move(error));
    return;
  }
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
                    : vm::Value::string(vm::format_number(number->as_double(), width, decimals));
}

}  // namespace quentar::ops

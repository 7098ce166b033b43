// SCROLL, SETPOS, DEVPOS and DEVOUT: the screen operations that procedure code calls. Each one has
// reached the console, contents and cursor, before it returns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/operations.h"
#include "platform/settings/settings.h"
#include "platform/vm/numbers.h"

namespace quentar::ops {
namespace {

// Positions beyond this are stored as this; far outside any screen either way.
constexpr std::int64_t kPositionLimit = 1'000'000'000;
// The printer head is moved with line breaks and blanks up to this row and column.
constexpr int kPrinterLimit = 32767;

// A number argument that is not an integer, as a whole number.
int whole_position(double d) {
  if (std::isnan(d)) return 0;
  return static_cast<int>(std::clamp(std::trunc(d), double(-kPositionLimit), double(kPositionLimit)));
}

// Argument i as a whole number, when it is a number.
inline std::optional<int> number_arg(const vm::Call& call, std::size_t i) {
  const vm::Value* value = call.arg(i);
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case vm::Value::Kind::Integer: return static_cast<int>(std::clamp(value->as_integer(), -kPositionLimit, kPositionLimit));
    case vm::Value::Kind::Double: return whole_position(value->as_double());
    default: return std::nullopt;
  }
}

// Day, month and year of a day number (Julian day count), as "DD/MM/YYYY".
std::string date_text(vm::Date date) {
  if (date.julian <= 0) return "  /  /    ";
  // The Fliegel and Van Flandern conversion from a Julian day number to the Gregorian calendar.
  long long l = date.julian + 68569LL;
  const long long n = 4 * l / 146097;
  l -= (146097 * n + 3) / 4;
  const long long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const long long j = 80 * l / 2447;
  const long long day = l - 2447 * j / 80;
  l = j / 11;
  const long long month = j + 2 - 12 * l;
  const long long year = 100 * (n - 49) + i + l;
  auto two = [](long long n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  std::string year_text = std::to_string(year);
  if (year_text.size() < 4) year_text.insert(0, 4 - year_text.size(), '0');
  return two(day) + "/" + two(month) + "/" + year_text;
}

[[gnu::noinline]] std::string value_text(const vm::Value& value) {
  switch (value.kind()) {
    case vm::Value::Kind::String: return value.as_string();
    case vm::Value::Kind::Integer: {
      const std::string digits = std::to_string(value.as_integer());
      return digits.size() < 10 ? std::string(10 - digits.size(), ' ') + digits : digits;
    }
    case vm::Value::Kind::Double: {
      const auto decimals = static_cast<int>(std::clamp<std::int64_t>(settings::numeric(settings::kDecimals), 0, 15));
      return vm::format_number(value.as_double(), std::nullopt, decimals);
    }
    case vm::Value::Kind::Logical: return value.as_logical() ? "T" : "F";
    case vm::Value::Kind::Date: return date_text(value.as_date());
    case vm::Value::Kind::Nil: return "NIL";
    case vm::Value::Kind::Array: return "";
  }
  return "";
}

// Where DEVPOS last left the printer head.
console::Position printer_head;

// Out of line, like value_text(): DEVPOS and DEVOUT on the screen then set up no room for them.
[[gnu::noinline]] void printer_move(int row, int col) {
  row = std::clamp(row, 0, kPrinterLimit);
  col = std::clamp(col, 0, kPrinterLimit);
  std::string moves;
  if (row < printer_head.row) {
    moves += '\f';
    printer_head = {0, 0};
  }
  for (; printer_head.row < row; ++printer_head.row) {
    moves += "\r\n";
    printer_head.col = 0;
  }
  if (col < printer_head.col) {
    moves += '\r';
    printer_head.col = 0;
  }
  moves.append(static_cast<std::size_t>(col - printer_head.col), ' ');
  printer_head.col = col;
  settings::printer_write(moves);
}

// DEVOUT of text: to the printer, or onto the screen at the cursor in the colour that argument 1
// gives, else the standard colour.
void device_out(const vm::Call& call, std::string_view text) {
  if (settings::output_to_printer()) {
    settings::printer_write(text);
    printer_head.col = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(printer_head.col) + text.size(), kPrinterLimit));
    return;
  }
  const vm::Value* colour = call.arg(1);
  console::Colour attribute = console::current_colour();
  if (colour != nullptr && colour->is_string()) attribute = console::parse_colour(colour->as_string());
  if (colour != nullptr && colour->is_number()) attribute = static_cast<console::Colour>(number_arg(call, 1).value_or(0) & 0xFF);
  console::show_at_cursor(text, attribute);
}

}  // namespace

void scroll(vm::Call& call) {
  const int last_row = console::rows() - 1;
  const int last_col = console::cols() - 1;
  const console::Position top_left{number_arg(call, 0).value_or(0), number_arg(call, 1).value_or(0)};
  const console::Position bottom_right{number_arg(call, 2).value_or(last_row), number_arg(call, 3).value_or(last_col)};
  console::scroll(top_left, bottom_right, number_arg(call, 4).value_or(0), number_arg(call, 5).value_or(0),
                  console::current_colour());
  console::flush();
}

void setpos(vm::Call& call) {
  const std::optional<int> row = number_arg(call, 0);
  const std::optional<int> col = number_arg(call, 1);
  if (!row || !col) return;
  console::show_cursor_at({*row, *col});
}

void devpos(vm::Call& call) {
  const std::optional<int> row = number_arg(call, 0);
  const std::optional<int> col = number_arg(call, 1);
  if (!row || !col) return;
  if (settings::output_to_printer()) return printer_move(*row, *col);
  console::show_cursor_at({*row, *col});
}

void devout(vm::Call& call) {
  const vm::Value* value = call.arg(0);
  // A string is written as it stands, without a copy; other values as their text.
  if (value != nullptr && value->is_string()) return device_out(call, value->as_string());
  device_out(call, value != nullptr ? value_text(*value) : "NIL");
}

}  // namespace quentar::ops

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

// Arguments 0 and 1 as a row and a column, when both are numbers.
std::optional<console::Position> position_args(const vm::Call& call) {
  const std::optional<int> row = number_arg(call, 0);
  const std::optional<int> col = number_arg(call, 1);
  if (!row || !col) return std::nullopt;
  return console::Position{*row, *col};
}

// Arguments 0 and 1 are integers within the limits: the position is theirs as they stand.
inline bool plain_position_args(const vm::Call& call) {
  const auto plain = [](const vm::Value& v) {
    return v.kind() == vm::Value::Kind::Integer && v.as_integer() >= -kPositionLimit && v.as_integer() <= kPositionLimit;
  };
  return call.args.size() >= 2 && plain(call.args[0]) && plain(call.args[1]);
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

// DEVOUT of text to the printer: the head moves on by its length.
[[gnu::noinline]] void printer_out(std::string_view text) {
  settings::printer_write(text);
  printer_head.col = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(printer_head.col) + text.size(), kPrinterLimit));
}

// The colour that DEVOUT's argument 1 gives: a colour text or an attribute number, else the
// standard colour.
console::Colour colour_arg(const vm::Call& call) {
  const vm::Value* colour = call.arg(1);
  console::Colour attribute = console::current_colour();
  if (colour != nullptr && colour->is_string()) attribute = console::parse_colour(colour->as_string());
  if (colour != nullptr && colour->is_number()) attribute = static_cast<console::Colour>(number_arg(call, 1).value_or(0) & 0xFF);
  return attribute;
}

// DEVPOS: the printer head or the screen cursor moves to the position that the arguments give.
[[gnu::noinline]] void device_move(const vm::Call& call) {
  const std::optional<console::Position> at = position_args(call);
  if (!at) return;
  if (settings::output_to_printer()) return printer_move(at->row, at->col);
  console::show_cursor_at(*at);
}

// DEVOUT of text: to the printer, or onto the screen at the cursor in the colour that argument 1
// gives, else the standard colour.
[[gnu::noinline]] void device_out(const vm::Call& call, std::string_view text) {
  if (settings::output_to_printer()) return printer_out(text);
  console::show_at_cursor(text, colour_arg(call));
}

// DEVOUT of a value other than a string, as its text.
[[gnu::noinline]] void device_out_as_text(const vm::Call& call, const vm::Value* value) {
  device_out(call, value != nullptr ? value_text(*value) : "NIL");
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
  if (const std::optional<console::Position> at = position_args(call)) console::show_cursor_at(*at);
}

// DEVPOS and DEVOUT look at DEVICE only while a printer file is open (settings::printer_is_open):
// the screen without one, integer positions and the standard colour cost them no call but the
// console's.
void devpos(vm::Call& call) {
  if (!plain_position_args(call) || settings::printer_is_open) [[unlikely]] return device_move(call);
  console::show_cursor_at({static_cast<int>(call.args[0].as_integer()), static_cast<int>(call.args[1].as_integer())});
}

void devout(vm::Call& call) {
  const vm::Value* value = call.arg(0);
  // A string is written as it stands, without a copy; other values as their text.
  if (value == nullptr || !value->is_string()) [[unlikely]] return device_out_as_text(call, value);
  const std::string_view text = value->as_string();
  if (settings::printer_is_open || call.args.size() >= 2) [[unlikely]] return device_out(call, text);
  console::show_at_cursor(text);
}

}  // namespace quentar::ops

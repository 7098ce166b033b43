/*
 * Draws the debugger's stop screen from a StopView and turns keys into a Decision. run_stop_screen
 * saves the screen and cursor, then loops: draw repaints everything from the view, a key is read,
 * and F9 or F7 hand over to prompt_line, which redraws with the typed digits as the prompt until
 * Enter, Esc or end of input. Toggles and run-to checks go through the caller's StopControls; the
 * view holds its lists by reference, so a toggle shows on the next draw.
 */
#include "platform/debugger/stop_screen.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/console/console.h"
#include "platform/settings/settings.h"

namespace quentar::debugger {
namespace {

constexpr console::Colour kText = 0x07;     // W/N
constexpr console::Colour kHeading = 0x0F;  // W+/N
constexpr console::Colour kTitle = 0x1F;    // W+/B
constexpr console::Colour kLegend = 0x70;   // N/W
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kMaxLineDigits = 5;
constexpr const char* kLegendText =
    " F5/Esc Run  F8/Enter Step  F9 Breakpoint  F7 Run to line  Alt+X Leave";

std::string where(const StackEntry& entry) {
  std::string text = entry.module;
  if (!entry.procedure.empty()) text += ":" + entry.procedure;
  return text + " line " + std::to_string(entry.line);
}

// Falls back to "Local n" when the procedure announced no name for that index.
std::string local_name(const StackEntry& entry, std::size_t index) {
  for (const auto& [announced, name] : entry.locals) {
    if (announced == index) return name;
  }
  return "Local " + std::to_string(index);
}

// Writes text on row, padded with blanks to the screen's width.
void row_text(int row, std::string text, console::Colour colour) {
  const auto width = static_cast<std::size_t>(console::cols());
  // Padding paints the whole row in the colour, so the title and legend bars span the screen.
  if (text.size() < width) text.resize(width, ' ');
  console::write_at({row, 0}, text, colour);
}

// Joins items with two blanks between them into rows of at most width characters.
std::vector<std::string> flowed(const std::vector<std::string>& items, std::size_t width) {
  std::vector<std::string> rows;
  std::string current;
  for (const std::string& item : items) {
    // Example: width 10, items "MAIN 12" and "UTIL 40": 7 + 2 + 7 = 16 exceeds 10, so each gets
    // its own row; an item wider than width still gets a row to itself.
    if (!current.empty() && current.size() + 2 + item.size() > width) {
      rows.push_back(std::move(current));
      current.clear();
    }
    current += (current.empty() ? "" : "  ") + item;
  }
  if (!current.empty()) rows.push_back(std::move(current));
  return rows;
}

void draw(const StopView& view, const std::string& prompt) {
  const int last = console::rows() - 1;
  // The stack must not be empty: the title and the locals' names come from its last entry.
  const StackEntry& top = view.stack.back();
  console::clear(kText);
  row_text(0, " " + where(top), kTitle);

  int row = 2;
  row_text(row++, "Call stack", kHeading);
  for (auto entry = view.stack.rbegin(); entry != view.stack.rend(); ++entry) {
    row_text(row++, "  " + where(*entry), kText);
  }
  ++row;
  row_text(row++, "Locals", kHeading);
  for (std::size_t i = 0; i < view.locals.size(); ++i) {
    std::string name = local_name(top, i + 1);
    // Names shorter than 12 are padded so the values line up; longer names push their value right.
    if (name.size() < kNameWidth) name.resize(kNameWidth, ' ');
    row_text(row++, "  " + name + " " + value_text(view.locals[i]), kText);
  }
  if (view.locals.empty()) row_text(row++, "  (none)", kText);
  ++row;
  row_text(row++, "Breakpoints", kHeading);
  std::vector<std::string> items;
  for (const Breakpoint& b : view.breakpoints) items.push_back(b.module + " " + std::to_string(b.line));
  const auto width = static_cast<std::size_t>(std::max(console::cols() - 2, 1));
  for (const std::string& text : flowed(items, width)) row_text(row++, "  " + text, kText);
  if (items.empty()) row_text(row++, "  (none)", kText);

  // The prompt and the legend come last so that a long list never covers them.
  row_text(last - 1, prompt, kText);
  row_text(last, kLegendText, kLegend);
  // With no prompt the cursor is set to (-1, -1) instead of a screen position; otherwise it stands
  // right after the typed digits.
  console::set_cursor(prompt.empty() ? console::Position{-1, -1}
                                     : console::Position{last - 1, static_cast<int>(prompt.size())});
  console::flush();
}

struct Typed {
  std::optional<std::uint16_t> line;  // nothing when cancelled, empty or beyond 65535
  bool input_ended = false;
};

// Reads a line number at the prompt: digits, Backspace, Enter to take it, Esc to cancel.
Typed prompt_line(const StopView& view, const std::string& label) {
  // At most 5 digits are kept; Enter on "70000" returns nothing because it exceeds 65535, and so
  // does Enter with no digits, so the caller treats both like Esc.
  std::string digits;
  for (;;) {
    draw(view, label + digits);
    const console::KeyEvent event = console::wait_event();
    switch (event.key) {
      // End of input is told apart from Esc so the caller runs on instead of waiting for keys that
      // cannot come.
      case console::Key::EndOfInput: return {std::nullopt, true};
      case console::Key::Esc: return {};
      case console::Key::Backspace:
        if (!digits.empty()) digits.pop_back();
        break;
      case console::Key::Enter: {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || value > 65535) return {};
        return {static_cast<std::uint16_t>(value), false};
      }
      case console::Key::Char:
        if (!event.alt && event.ch >= U'0' && event.ch <= U'9' && digits.size() < kMaxLineDigits) {
          digits += static_cast<char>(event.ch);
        }
        break;
      default: break;
    }
  }
}

// Civil date of a Julian day number.
void civil_from_julian(std::int64_t julian, int& year, int& month, int& day) {
  // Integer division throughout; worked: 2451545 gives n 68, i 99, j 11, hence day 1, month 1,
  // year 2000.
  std::int64_t l = julian + 68569;
  const std::int64_t n = 4 * l / 146097;
  l -= (146097 * n + 3) / 4;
  const std::int64_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const std::int64_t j = 80 * l / 2447;
  day = static_cast<int>(l - 2447 * j / 80);
  l = j / 11;
  month = static_cast<int>(j + 2 - 12 * l);
  year = static_cast<int>(100 * (n - 49) + i + l);
}

}  // namespace

std::string value_text(const vm::Value& value) {
  switch (value.kind()) {
    case vm::Value::Kind::Nil: return "NIL";
    case vm::Value::Kind::Logical: return value.as_logical() ? ".T." : ".F.";
    case vm::Value::Kind::Integer: return std::to_string(value.as_integer());
    case vm::Value::Kind::Double: {
      char buffer[32];
      // Without a format to_chars gives the shortest text that reads back to the same double, so
      // 0.1 shows as "0.1".
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.as_double());
      return error == std::errc() ? std::string(buffer, end) : "?";
    }
    case vm::Value::Kind::String: return "\"" + value.as_string() + "\"";
    case vm::Value::Kind::Date: {
      const std::int32_t julian = value.as_date().julian;
      // A day number of zero or below is an empty date: the format of 2000-01-01 with its digits
      // blanked keeps separators and width, so "01/01/2000" would become "  /  /    ".
      if (julian <= 0) {
        std::string blank = settings::format_date(2000, 1, 1);
        for (char& c : blank) c = (c >= '0' && c <= '9') ? ' ' : c;
        return blank;
      }
      int year = 0, month = 0, day = 0;
      civil_from_julian(julian, year, month, day);
      return settings::format_date(year, month, day);
    }
    case vm::Value::Kind::Array: return "Array of " + std::to_string(value.as_array().size());
  }
  return "?";
}

Decision run_stop_screen(const StopView& view, const StopControls& controls) {
  // The whole screen and the cursor are saved so the program's display comes back unchanged after
  // the loop.
  const console::Position cursor = console::cursor();
  const console::Region program_screen =
      console::save_region({0, 0}, {console::rows() - 1, console::cols() - 1});
  std::optional<Decision> decision;
  bool first_draw = true;
  while (!decision) {
    draw(view, "");
    // The observer runs after the first draw only, not on redraws after a prompt.
    if (first_draw && controls.drawn) controls.drawn();
    first_draw = false;
    const console::KeyEvent event = console::wait_event();
    switch (event.key) {
      case console::Key::EndOfInput:
      case console::Key::F5:
      case console::Key::Esc: decision = Decision{Resume::Run}; break;
      case console::Key::F8:
      case console::Key::Enter: decision = Decision{Resume::Step}; break;
      case console::Key::F9: {
        const Typed typed = prompt_line(view, "Breakpoint at line: ");
        // End of input at a prompt runs on, as at the main screen; a refused toggle is ignored and
        // the loop redraws.
        if (typed.input_ended) decision = Decision{Resume::Run};
        else if (typed.line) controls.toggle_breakpoint(*typed.line);
        break;
      }
      case console::Key::F7: {
        const Typed typed = prompt_line(view, "Run to line: ");
        if (typed.input_ended) decision = Decision{Resume::Run};
        else if (typed.line && controls.valid_stop_line(*typed.line)) decision = Decision{Resume::RunToLine, *typed.line};
        break;
      }
      default:
        if (event.is_alt_letter('x')) decision = Decision{Resume::Leave};
        break;
    }
  }
  console::restore_region(program_screen);
  console::set_cursor(cursor);
  console::flush();
  return *decision;
}

}  // namespace quentar::debugger

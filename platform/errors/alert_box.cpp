/*
 * Shows a centred, framed box of message lines over a row of buttons and returns the index of the
 * button chosen by keys. lay_out wraps the text to the screen and works out the box's size and
 * place; draw repaints it whenever a key moves the highlight; alert saves the area underneath and
 * puts it and the cursor back before returning.
 */
#include "platform/errors/alert_box.h"

#include <algorithm>

#include "platform/console/console.h"

namespace quentar::errors {
namespace {

constexpr console::Colour kBoxColour = 0x4F;        // W+/R
constexpr console::Colour kHighlightColour = 0x1F;  // W+/B
constexpr std::size_t kButtonGap = 2;

struct Frame {
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
  const char* horizontal;
  const char* vertical;
};

Frame frame_characters() {
  // Box-drawing characters only when the console reports it can show them; otherwise +, - and |.
  if (console::unicode_frames()) return {"┌", "┐", "└", "┘", "─", "│"};
  return {"+", "+", "+", "+", "-", "|"};
}

std::string repeat(const char* piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

struct Layout {
  std::vector<std::string> text;
  std::vector<std::string> labels;  // " Quit " ...
  std::size_t inner = 0;
  console::Position top_left;
  int width = 0, height = 0;
  std::size_t buttons_width = 0;
};

Layout lay_out(const std::vector<std::string>& lines, const std::vector<std::string>& buttons) {
  Layout layout;
  const int screen_cols = console::cols();
  // The box is inner + 4 wide, so text wrapped to cols - 8 leaves it narrower than the screen
  // unless the buttons are wider; max keeps the width at least 1.
  const std::size_t wrap_width = static_cast<std::size_t>(std::max(1, screen_cols - 8));
  layout.text = wrap_lines(lines, wrap_width);
  for (const std::string& b : buttons) layout.labels.push_back(" " + b + " ");
  for (const std::string& l : layout.labels) layout.buttons_width += l.size();
  // Example: buttons "Quit" and "Retry" give labels of 6 and 7 characters plus one 2-column gap,
  // so buttons_width is 15.
  layout.buttons_width += kButtonGap * (layout.labels.empty() ? 0 : layout.labels.size() - 1);
  layout.inner = layout.buttons_width;
  for (const std::string& t : layout.text) layout.inner = std::max(layout.inner, t.size());
  layout.width = static_cast<int>(layout.inner) + 4;
  // Four rows beyond the text: top border, a blank row, the button row and the bottom border.
  layout.height = static_cast<int>(layout.text.size()) + 4;
  layout.top_left = {std::max(0, (console::rows() - layout.height) / 2),
                     std::max(0, (screen_cols - layout.width) / 2)};
  return layout;
}

void draw(const Layout& layout, std::size_t highlighted) {
  const Frame f = frame_characters();
  const int top = layout.top_left.row;
  const int left = layout.top_left.col;
  const std::size_t span = layout.inner + 2;
  console::write_at({top, left}, std::string(f.top_left) + repeat(f.horizontal, span) + f.top_right,
                    kBoxColour);
  auto body_row = [&](int row, const std::string& content) {
    std::string padded = content;
    padded.resize(layout.inner, ' ');
    console::write_at({row, left}, std::string(f.vertical) + " " + padded + " " + f.vertical,
                      kBoxColour);
  };
  int row = top + 1;
  for (const std::string& line : layout.text) body_row(row++, line);
  body_row(row++, "");
  // The button row is painted blank first so the gaps and sides take the box colour, then the
  // labels go over it.
  body_row(row, "");
  // inner starts at buttons_width and only grows, so this subtraction never wraps.
  int col = left + 2 + static_cast<int>((layout.inner - layout.buttons_width) / 2);
  for (std::size_t i = 0; i < layout.labels.size(); ++i) {
    console::write_at({row, col}, layout.labels[i], i == highlighted ? kHighlightColour : kBoxColour);
    col += static_cast<int>(layout.labels[i].size() + kButtonGap);
  }
  console::write_at({row + 1, left},
                    std::string(f.bottom_left) + repeat(f.horizontal, span) + f.bottom_right,
                    kBoxColour);
  console::flush();
}

// The button that a letter key chooses at once: its first letter, either case.
std::optional<std::size_t> button_of_letter(const std::vector<std::string>& buttons, char32_t ch) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const char first = buttons[i].empty() ? 0 : buttons[i][0];
    if (ch == static_cast<char32_t>(first) || ch == static_cast<char32_t>(first | 0x20)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> wrap_lines(const std::vector<std::string>& lines, std::size_t width) {
  std::vector<std::string> wrapped;
  for (const std::string& line : lines) {
    std::string rest = line;
    while (rest.size() > width) {
      std::size_t cut = rest.rfind(' ', width);
      // With no blank within width, or only one at the start, the word is cut hard at width.
      if (cut == std::string::npos || cut == 0) cut = width;
      wrapped.push_back(rest.substr(0, cut));
      // Example, width 10: "hello world again" cuts at the blank at 5, then "world again" cuts at
      // 5 again, giving "hello", "world", "again".
      rest = rest.substr(cut);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    wrapped.push_back(rest);
  }
  return wrapped;
}

std::size_t alert(const std::vector<std::string>& lines, const std::vector<std::string>& buttons) {
  // No buttons, or no console to answer, gives index 0 without showing anything.
  if (buttons.empty() || !console::interactive()) return 0;
  const Layout layout = lay_out(lines, buttons);
  const console::Position cursor = console::cursor();
  const console::Region covered = console::save_region(
      layout.top_left,
      {layout.top_left.row + layout.height - 1, layout.top_left.col + layout.width - 1});
  // Keys typed before the box appeared are dropped so none picks a button unseen.
  console::discard_typeahead();
  std::size_t highlighted = 0;
  std::optional<std::size_t> chosen;
  draw(layout, highlighted);
  while (!chosen) {
    const console::KeyEvent event = console::wait_event();
    switch (event.key) {
      case console::Key::EndOfInput: chosen = 0; break;
      case console::Key::Enter:
      case console::Key::Space: chosen = highlighted; break;
      case console::Key::Left:
      case console::Key::ShiftTab:
        // Adding size - 1 before the modulo steps left from 0 to the last button without going
        // below zero.
        highlighted = (highlighted + buttons.size() - 1) % buttons.size();
        break;
      case console::Key::Right:
      case console::Key::Tab: highlighted = (highlighted + 1) % buttons.size(); break;
      case console::Key::Esc: break;  // shows the box again
      case console::Key::Char:
        // A Space arriving as a character acts like the Space key; a letter matching no button
        // leaves chosen empty and the loop goes on; Alt letters are ignored.
        if (event.ch == U' ') chosen = highlighted;
        else if (!event.alt) chosen = button_of_letter(buttons, event.ch);
        break;
      default: break;
    }
    if (!chosen) draw(layout, highlighted);
  }
  console::restore_region(covered);
  console::set_cursor(cursor);
  console::flush();
  return *chosen;
}

}  // namespace quentar::errors

// One console input event, as the keyboard look, the alert box and the debugger receive it.
#pragma once

#include <cstdint>

namespace quentar::console {

enum class Key : std::uint8_t {
  Char,  // a character (letters, digits, control characters such as Ctrl+C = U+0003): see ch
  Enter, Esc, Tab, ShiftTab, Backspace, Space,
  Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Other,       // an input sequence with no meaning here (an unknown escape sequence)
  EndOfInput,  // the console is gone; no more input will ever arrive
};

struct KeyEvent {
  Key key = Key::Other;
  char32_t ch = 0;   // the character of Key::Char
  bool alt = false;  // either Alt key held (ESC prefix on a terminal)

  static constexpr KeyEvent character(char32_t c, bool alt = false) { return {Key::Char, c, alt}; }
  static constexpr KeyEvent special(Key k, bool alt = false) { return {k, 0, alt}; }
  // Alt plus the letter (given in lower case) in either case.
  constexpr bool is_alt_letter(char lower) const {
    return alt && key == Key::Char && (ch == char32_t(lower) || ch == char32_t(lower - 'a' + 'A'));
  }
  bool operator==(const KeyEvent&) const = default;
};

}  // namespace quentar::console

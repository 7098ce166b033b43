/*
 * Decodes the first key in a non-empty byte buffer into an event and the number of bytes it used.
 * Bytes below 0x80 map to keys or characters, UTF-8 sequences to one character, ESC [ and ESC O
 * sequences to special keys, and ESC before anything else to that character with Alt. Nothing past
 * the span is read. A sequence cut short yields Key::Other covering the bytes present, and invalid
 * UTF-8 yields its lead byte alone.
 */
#include "platform/console/key_decoder.h"

#include <array>

namespace quentar::console {
namespace {

constexpr unsigned char kEsc = 0x1B;

// The key of a plain byte below 0x80.
KeyEvent ascii_key(unsigned char byte) {
  // CR and LF both give Enter, BS and DEL both Backspace, and space is the special key Space
  // rather than a character.
  switch (byte) {
    case '\r':
    case '\n': return KeyEvent::special(Key::Enter);
    case '\t': return KeyEvent::special(Key::Tab);
    case 0x08:
    case 0x7F: return KeyEvent::special(Key::Backspace);
    case ' ': return KeyEvent::special(Key::Space);
    case kEsc: return KeyEvent::special(Key::Esc);
    default: return KeyEvent::character(byte);
  }
}

// One character (UTF-8, or a byte that starts none standing for itself) or plain key at bytes[0].
DecodedKey character(std::span<const unsigned char> bytes) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {ascii_key(lead), 1};
  // Leads 0x80–0xC1 and 0xF5–0xFF get length 0 and are invalid. Starting at 0xC2 rules out
  // overlong two-byte forms.
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  char32_t ch = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  // A sequence longer than the bytes present is invalid. Example: C3 A9 gives (0x03 << 6) | 0x29 =
  // U+00E9, with 2 bytes used.
  bool valid = length != 0 && length <= bytes.size();
  for (std::size_t i = 1; valid && i < length; ++i) {
    valid = (bytes[i] & 0xC0) == 0x80;
    ch = (ch << 6) | (bytes[i] & 0x3F);
  }
  // Overlong three- and four-byte forms, values past U+10FFFF and surrogates are rejected.
  if (valid && ((length == 3 && ch < 0x800) || (length == 4 && (ch < 0x10000 || ch > 0x10FFFF)) ||
                (ch >= 0xD800 && ch <= 0xDFFF))) {
    valid = false;
  }
  // Only the lead byte is used, so the bytes after it are decoded on their own.
  if (!valid) return {KeyEvent::character(lead), 1};
  return {KeyEvent::character(ch), length};
}

// The Alt flag of an xterm modifier parameter (1 + shift 1, alt 2, ctrl 4).
bool alt_modifier(int modifier) { return modifier > 1 && ((modifier - 1) & 2) != 0; }

// ESC [ 15 ~ gives F5; numbers not listed, such as 16 and 22, give Other.
Key tilde_key(int number) {
  switch (number) {
    case 1: case 7: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4: case 8: return Key::End;
    case 5: return Key::PageUp;
    case 6: return Key::PageDown;
    case 11: return Key::F1;
    case 12: return Key::F2;
    case 13: return Key::F3;
    case 14: return Key::F4;
    case 15: return Key::F5;
    case 17: return Key::F6;
    case 18: return Key::F7;
    case 19: return Key::F8;
    case 20: return Key::F9;
    case 21: return Key::F10;
    case 23: return Key::F11;
    case 24: return Key::F12;
    default: return Key::Other;
  }
}

Key final_key(unsigned char final_byte) {
  switch (final_byte) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    case 'P': return Key::F1;
    case 'Q': return Key::F2;
    case 'R': return Key::F3;
    case 'S': return Key::F4;
    case 'Z': return Key::ShiftTab;
    default: return Key::Other;
  }
}

// ESC [ parameters intermediates final. bytes[0..1] are ESC [.
DecodedKey csi(std::span<const unsigned char> bytes) {
  // The Linux console's F1 to F5: ESC [ [ A to E.
  if (bytes.size() >= 4 && bytes[2] == '[') {
    const unsigned char f = bytes[3];
    // Relies on F1 to F5 being consecutive in Key. With fewer than four bytes the general parse
    // below runs, and '[' itself becomes the final byte, giving Other with 3 bytes used.
    return {KeyEvent::special(f >= 'A' && f <= 'E' ? static_cast<Key>(static_cast<int>(Key::F1) + (f - 'A')) : Key::Other), 4};
  }
  // Only two parameters are kept, and digits stop adding once a value reaches 1000, so the value
  // cannot overflow. Example: ESC [ 1 ; 3 A gives params {1, 3}, so Up with Alt, 6 bytes.
  std::array<int, 2> params{0, 0};
  std::size_t param = 0;
  std::size_t i = 2;
  for (; i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F; ++i) {
    if (bytes[i] == ';') {
      ++param;
    } else if (bytes[i] >= '0' && bytes[i] <= '9' && param < params.size() && params[param] < 1000) {
      params[param] = params[param] * 10 + (bytes[i] - '0');
    }
  }
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
  if (i >= bytes.size() || bytes[i] < 0x40 || bytes[i] > 0x7E) {
    // i is the index of the first unparsed byte (at least 2), so every byte parsed so far is
    // consumed.
    return {KeyEvent::special(Key::Other), i};  // cut short or malformed: what there is, as one
  }
  const unsigned char final_byte = bytes[i];
  const Key key = final_byte == '~' ? tilde_key(params[0]) : final_key(final_byte);
  // Alt is set only on a recognised key.
  return {KeyEvent::special(key, key != Key::Other && alt_modifier(params[1])), i + 1};
}

// ESC O final (keypad and function keys in application mode).
DecodedKey ss3(std::span<const unsigned char> bytes) {
  if (bytes.size() < 3) return {KeyEvent::special(Key::Other), bytes.size()};
  // Keypad Enter in application mode.
  if (bytes[2] == 'M') return {KeyEvent::special(Key::Enter), 3};
  return {KeyEvent::special(final_key(bytes[2])), 3};
}

}  // namespace

DecodedKey decode_key(std::span<const unsigned char> bytes) {
  // bytes must not be empty.
  if (bytes[0] != kEsc) return character(bytes);
  if (bytes.size() == 1) return {KeyEvent::special(Key::Esc), 1};
  if (bytes[1] == '[') return csi(bytes);
  if (bytes[1] == 'O') return ss3(bytes);
  // ESC followed by anything else is the next character with Alt, one byte longer. ESC c gives
  // Alt+C, and ESC ESC gives Esc with Alt, using 2 bytes.
  DecodedKey alt = character(bytes.subspan(1));
  alt.event.alt = true;
  alt.used += 1;
  return alt;
}

}  // namespace quentar::console

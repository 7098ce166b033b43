// Key events from terminal bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/console/key_decoder.h"
#include "tests/console/console_fixture.h"

namespace quentar::console {
namespace {

// Wraps decode_key so each case can be written as a std::string literal. The bytes are viewed as
// unsigned char without copying, so values from 0x80 up, such as the UTF-8 lead bytes, reach the
// decoder as positive numbers.
DecodedKey decode(const std::string& bytes) {
  return decode_key(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

TEST(KeyDecoderTest, DecodesOneEventFromTheFrontOfTheAvailableBytes) {
  // Each case pairs the bytes available with the single event expected from their front and the
  // count of bytes that event consumes. Bytes past that count are left for the next call: "\x1b[C"
  // "c" gives Right with 3 used, and the c stays.
  const struct {
    std::string bytes;
    KeyEvent event;
    std::size_t used;
  } cases[] = {
      {"c", KeyEvent::character(U'c'), 1},
      {"\x03", KeyEvent::character(0x03), 1},  // Ctrl+C is a plain key
      {"\x1c", KeyEvent::character(0x1C), 1},  // Ctrl+Backslash
      {"\x1a", KeyEvent::character(0x1A), 1},  // Ctrl+Z
      {"\r", KeyEvent::special(Key::Enter), 1},
      {"\n", KeyEvent::special(Key::Enter), 1},
      {"\t", KeyEvent::special(Key::Tab), 1},
      {" ", KeyEvent::special(Key::Space), 1},
      {"\x7f", KeyEvent::special(Key::Backspace), 1},
      {"\x1b", KeyEvent::special(Key::Esc), 1},  // a lone ESC
      {"\x1b" "c", KeyEvent::character(U'c', true), 2},
      {"\x1b" "C", KeyEvent::character(U'C', true), 2},
      {"\x1b" "dx", KeyEvent::character(U'd', true), 2},
      {"\x1b\r", KeyEvent::special(Key::Enter, true), 2},
      {"\x1b\x1b", KeyEvent::special(Key::Esc, true), 2},
      {"\x1b\xc3\xa9", KeyEvent::character(U'é', true), 3},
      {"\x1b[A", KeyEvent::special(Key::Up), 3},
      {"\x1b[D", KeyEvent::special(Key::Left), 3},
      {"\x1b[C" "c", KeyEvent::special(Key::Right), 3},  // the sequence is one event, the c another
      {"\x1b[Z", KeyEvent::special(Key::ShiftTab), 3},
      {"\x1b[1;3C", KeyEvent::special(Key::Right, true), 6},
      {"\x1b[15~", KeyEvent::special(Key::F5), 5},
      {"\x1b[19~", KeyEvent::special(Key::F8), 5},
      {"\x1b[20~", KeyEvent::special(Key::F9), 5},
      {"\x1b[3~", KeyEvent::special(Key::Delete), 4},
      {"\x1b[[B", KeyEvent::special(Key::F2), 4},
      {"\x1b[200~", KeyEvent::special(Key::Other), 6},
      {"\x1b[<0;3;4M", KeyEvent::special(Key::Other), 9},
      {"\x1b[12", KeyEvent::special(Key::Other), 4},  // cut short: what there is, as one event
      {"\x1bOP", KeyEvent::special(Key::F1), 3},
      {"\x1bOS", KeyEvent::special(Key::F4), 3},
      {"\x1bOA", KeyEvent::special(Key::Up), 3},
      {"\x1bOM", KeyEvent::special(Key::Enter), 3},
      {"\x1bO", KeyEvent::special(Key::Other), 2},
      {"\xc3\xa9x", KeyEvent::character(U'é'), 2},
      {"\xe2\x82\xac", KeyEvent::character(U'€'), 3},
      {"\xf0\x9f\x98\x80", KeyEvent::character(U'\U0001F600'), 4},
      {"\xe2\x82", KeyEvent::character(0xE2), 1},  // an incomplete character: the byte alone
      {"\xff", KeyEvent::character(0xFF), 1},
      {"\xc0\x80", KeyEvent::character(0xC0), 1},  // an overlong form is no character
  };
  // Every case is checked on its own. The raw bytes are printed with each failure so that the
  // failing input can be named.
  for (const auto& c : cases) {
    const DecodedKey decoded = decode(c.bytes);
    EXPECT_EQ(decoded.event, c.event) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.used, c.used) << ::testing::PrintToString(c.bytes);
  }
}

// is_alt_letter matches the given letter in either case, and only when the Alt flag is set. A
// plain 'c', an Alt+d and an Alt special key such as F3 all fail.
TEST(KeyEventTest, AltLetterMatchesEitherCaseOnlyWithAlt) {
  EXPECT_TRUE(KeyEvent::character(U'c', true).is_alt_letter('c'));
  EXPECT_TRUE(KeyEvent::character(U'C', true).is_alt_letter('c'));
  EXPECT_FALSE(KeyEvent::character(U'c').is_alt_letter('c'));
  EXPECT_FALSE(KeyEvent::character(U'd', true).is_alt_letter('c'));
  EXPECT_FALSE(KeyEvent::special(Key::F3, true).is_alt_letter('c'));
}

}  // namespace
}  // namespace quentar::console

// Key events from the bytes a VT terminal sends: ESC [ and ESC O sequences are one event each,
// ESC followed by another byte is Alt plus that key, a lone ESC is Esc, one UTF-8 character is one
// event, and control characters (Ctrl+C among them) are plain keys.
#pragma once

#include <cstddef>
#include <span>

#include "platform/console/key_event.h"

namespace quentar::console {

struct DecodedKey {
  KeyEvent event;
  std::size_t used = 0;  // bytes taken, at least 1
};

// The first event of bytes, which must not be empty and must hold all input available now (so
// that ESC as the last byte is a lone Esc). A sequence cut short at the end is one Key::Other.
DecodedKey decode_key(std::span<const unsigned char> bytes);

}  // namespace quentar::console

#include <cctype>

#include "platform/console/console.h"

namespace quentar::console {
namespace {

// One side of "fg/bg": the colour letters add up their bits (so "BG" and "GB" are the same).
Colour parse_side(std::string_view side, bool& blink) {
  Colour colour = 0;
  for (char c : side) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'B': colour |= 0x1; break;
      case 'G': colour |= 0x2; break;
      case 'R': colour |= 0x4; break;
      case 'W': colour |= 0x7; break;
      case '+': colour |= 0x8; break;
      case '*': blink = true; break;
      default: break;  // N, blanks and anything unknown add nothing
    }
  }
  return colour;
}

}  // namespace

Colour parse_colour(std::string_view spec) {
  spec = spec.substr(0, spec.find(','));
  if (spec.find_first_not_of(' ') == std::string_view::npos) return kWhiteOnBlack;
  const std::size_t slash = spec.find('/');
  bool blink = false;
  const Colour fg = parse_side(spec.substr(0, slash), blink);
  const Colour bg =
      slash == std::string_view::npos ? 0 : parse_side(spec.substr(slash + 1), blink);
  return static_cast<Colour>((fg & 0x0F) | ((bg | (blink ? 0x8 : 0)) & 0x0F) << 4);
}

}  // namespace quentar::console

// One screen cell, a screen position and a run of cells: what the screen holds and what a backend
// presents.
#pragma once

#include <cstdint>
#include <span>

namespace quentar::console {

// Colour attribute: foreground in the low nibble, background in the high nibble; in each, bit 0
// blue, bit 1 green, bit 2 red, bit 3 bright. "W/N" is 0x07, "W+/R" 0x4F, "W+/B" 0x1F.
using Colour = std::uint8_t;
constexpr Colour kWhiteOnBlack = 0x07;

struct Cell {
  char32_t ch = U' ';
  Colour colour = kWhiteOnBlack;
  bool operator==(const Cell&) const = default;
};

// Row and column from 0 at the top-left; the screen cursor may lie outside the screen.
struct Position {
  int row = 0;
  int col = 0;
  bool operator==(const Position&) const = default;
};

// Consecutive cells of one row starting at (row, col).
struct CellRun {
  int row = 0;
  int col = 0;
  std::span<const Cell> cells;
};

}  // namespace quentar::console

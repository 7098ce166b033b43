// The grid of cells behind the console, its cursor, and what has changed since the backend last
// presented it. No device here: console.cpp hands the changes to the backend.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/cell.h"

namespace quentar::console {

// A rectangle by its inclusive corners.
struct Rect {
  int top = 0, left = 0, bottom = 0, right = 0;
};

class Screen {
 public:
  // A blank W/N screen whose device contents are unknown: the first changes() reports every cell.
  // Without track_changes (for a device that nobody sees) the changed ranges are not kept as the
  // cells change, and take_changes() compares every cell.
  Screen(int rows, int cols, bool track_changes = true);
  // Takes cells (rows × cols) as both the screen and what the device already shows.
  void adopt(std::vector<Cell> cells);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool contains(Position p) const { return p.row >= 0 && p.row < rows_ && p.col >= 0 && p.col < cols_; }
  const Cell& at(Position p) const { return cells_[index(p.row, p.col)]; }
  Position cursor() const { return cursor_; }
  void set_cursor(Position p) { cursor_ = p; }

  // Puts text from p rightwards on p's row; cells outside the screen are dropped.
  void put(Position p, std::u32string_view text, Colour colour);
  // The same for UTF-8 text (decoded as decode_text does, without allocating); returns its
  // length in characters.
  std::size_t put_text(Position p, std::string_view text, Colour colour);
  // put_text() at the cursor, then the cursor's column moves on by the length (kept within int).
  void put_text_at_cursor(std::string_view text, Colour colour);
  void put_cells(Position p, std::span<const Cell> cells);
  void fill(Rect r, Cell blank);
  // Moves the contents of r up by lines (down when negative) and left by columns (right when
  // negative), blanking what is uncovered; both 0 blanks r.
  void scroll(Rect r, int lines, int columns, Colour colour);
  // Line output (CR, LF, BEL, BS acted on, wrap, scroll) from the cursor; returns the bells.
  int line_out(std::u32string_view text, Colour colour);
  // Text reached the device outside the screen (standard error on the terminal): the device
  // scrolled itself up by lines (blank rows in colour), or shows text at p. Both the screen and
  // what the device shows take it.
  void device_scrolled(int lines, Colour colour);
  void device_wrote(Position p, std::u32string_view text, Colour colour);

  // The cells that differ from what the device shows, as runs (unchanged gaps of a few cells are
  // included, cheaper than moving the device cursor); they count as shown afterwards. The runs
  // point into the screen and hold until it next changes.
  std::span<const CellRun> take_changes();

 private:
  std::size_t index(int row, int col) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(col);
  }
  Rect whole() const { return {0, 0, rows_ - 1, cols_ - 1}; }
  bool clip(Rect& r) const;
  // Moves the rows of r (already clipped) of cells up by lines (down when negative).
  void shift_rows(std::vector<Cell>& cells, Rect r, int lines, Cell blank) const;
  // put_text() of the text that last_text_ holds, at its place and in its colour: only the cells
  // from the first byte that differs on are written. False, having written only cells that
  // put_text_anew() writes the same, when last_text_ does not fit or that part is not ASCII.
  // Inline in screen.cpp, the only place that calls it.
  inline bool rewrite_last_text(Position p, std::string_view text, Colour colour);
  // put_text without last_text_ to go by; at the cursor, out of line, as put_text_at_cursor().
  std::size_t put_text_anew(Position p, std::string_view text, Colour colour);
  [[gnu::noinline]] void put_text_anew_at_cursor(std::string_view text, Colour colour);
  void newline(Position& p, Colour colour);
  // Columns [first, end) of row may differ from shown_: they changed, and last_text_ no longer
  // describes them. Every change to cells_ goes through here (adopt() aside).
  void touch(int row, int first, int end) {
    last_text_.size = 0;
    mark_dirty(row, first, end);
  }
  // touch() keeping last_text_: put_text() rewriting that text in place.
  void mark_dirty(int row, int first, int end) {
    if (!tracking_) return;
    Dirty& dirty = dirty_[static_cast<std::size_t>(row)];
    dirty.first = std::min(dirty.first, first);
    dirty.end = std::max(dirty.end, end);
    dirty_top_ = std::min(dirty_top_, row);
    dirty_bottom_ = std::max(dirty_bottom_, row);
  }
  void touch_rows(int top, int bottom) {
    for (int row = top; row <= bottom; ++row) touch(row, 0, cols_);
  }

  // Columns of one row that may differ from what the device shows; first >= end when none.
  struct Dirty {
    int first, end;
  };

  int rows_, cols_;
  bool tracking_;  // dirty_ is kept up to date
  std::vector<Cell> cells_;
  std::vector<Cell> shown_;    // what the device shows
  std::vector<Dirty> dirty_;   // per row; every cell outside these ranges equals shown_
  int dirty_top_, dirty_bottom_;  // the rows that have a range; top > bottom when none
  std::vector<CellRun> runs_;
  Position cursor_;

  // The last ASCII text put_text wrote whole inside one row, while those cells still hold it: a
  // progress line rewritten in place then costs a byte compare and the few cells that changed.
  static constexpr std::size_t kLastTextLimit = 32;
  struct LastText {
    Position at;
    Colour colour = 0;
    std::size_t size = 0;  // 0 when nothing is known
    std::size_t cell = 0;  // index(at.row, at.col)
    char chars[kLastTextLimit];
  };
  LastText last_text_;
};

// UTF-8 text as characters; a byte that starts no valid UTF-8 character stands for itself.
std::u32string decode_text(std::string_view text);
// Appends ch to out as UTF-8.
void append_utf8(std::string& out, char32_t ch);

}  // namespace quentar::console

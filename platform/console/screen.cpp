/*
 * Keeps two grids of cells: cells_, which writes change, and shown_, what the device is taken to
 * show, which starts as kUnknown everywhere so the first update sends every cell. Text, fills and
 * scrolls change cells_ and report the changed columns through touch() or mark_dirty().
 * take_changes() compares only the dirty part of each row with shown_, merges nearby differences
 * into CellRuns, and copies them into shown_. last_text_ remembers the last short ASCII text
 * placed whole on a row, so that writing the same length there again only rewrites from its first
 * changed byte.
 */
#include "platform/console/screen.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quentar::console {
namespace {

// A cell that no device shows: marks the device contents as unknown.
constexpr Cell kUnknown{0xFFFFFFFF, 0};
// Unchanged cells up to this many between two changes are rewritten rather than skipped.
constexpr int kMergeGap = 4;

// The character that starts at text[i] and the bytes it takes: UTF-8, or a byte that starts no
// valid UTF-8 character standing for itself.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& out) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The length follows from the lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. Continuation
  // bytes, 0xC0, 0xC1 and 0xF5 and above give 0, which is invalid; starting two-byte forms at 0xC2
  // rules out their overlong forms.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  // Keeps the payload bits of the lead. For C3 A9 this is 0x03, and the loop makes (0x03 << 6) |
  // 0x29 = 0xE9.
  char32_t ch = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  // A sequence cut off by the end of text is invalid.
  bool valid = length != 0 && i + length <= text.size();
  for (std::size_t k = 1; valid && k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    valid = (next & 0xC0) == 0x80;
    ch = (ch << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (valid && ((length == 3 && ch < 0x800) || (length == 4 && (ch < 0x10000 || ch > 0x10FFFF)) ||
                (ch >= 0xD800 && ch <= 0xDFFF))) {
    valid = false;
  }
  // An invalid start stands for its own byte value and takes one byte, so decoding always moves
  // on.
  if (!valid) {
    ch = lead;
    length = 1;
  }
  out = ch;
  return length;
}

// Whether every byte of text is below 0x80, eight bytes at a time.
bool is_ascii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t i = 0;
  std::uint64_t seen = 0;
  // memcpy reads eight bytes at any alignment; ORing every byte together leaves a high bit set if
  // any byte had one.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & kHighBits) == 0;
}

// Eight bytes from at, as one word.
std::uint64_t word_at(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// The first of the eight bytes whose words give this nonzero difference (exclusive or).
std::size_t first_byte_of(std::uint64_t difference) {
  // On little-endian the first byte in memory is the low byte. A difference of 0xFF0000 has 16
  // trailing zeros, so byte 2.
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(difference)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(difference)) / 8;
  }
}

// The first byte where text differs from before (which holds text.size() bytes), eight bytes a
// step; text.size() when none differs.
[[gnu::always_inline]] inline std::size_t first_difference(const char* before, std::string_view text) {
  const char* now = text.data();
  const std::size_t size = text.size();
  // Word reads need eight bytes, so short texts are compared a byte at a time.
  if (size < 8) {
    std::size_t i = 0;
    while (i < size && before[i] == now[i]) ++i;
    return i;
  }
  // The loop stops while a full word is still left, so the tail read below always ends at size.
  // With size 12 it checks bytes 0 to 7, then 4 to 11.
  for (std::size_t i = 0; i + 8 < size; i += 8) {
    if (const std::uint64_t difference = word_at(before + i) ^ word_at(now + i)) return i + first_byte_of(difference);
  }
  // The last eight bytes, overlapping the words before: the bytes that these share were equal.
  const std::uint64_t difference = word_at(before + size - 8) ^ word_at(now + size - 8);
  return difference == 0 ? size : size - 8 + first_byte_of(difference);
}

// A column moved by a length, kept within int.
int advanced(int col, std::size_t length) {
  // Sums in 64 bits with the length capped, so a column of INT_MAX - 2 moved by 5 stays INT_MAX.
  const long long moved = static_cast<long long>(col) + static_cast<long long>(std::min<std::size_t>(length, INT_MAX));
  return static_cast<int>(std::min<long long>(moved, INT_MAX));
}

}  // namespace

// At least one row and column. Every row starts dirty across its full width, so the first
// take_changes() examines each cell.
Screen::Screen(int rows, int cols, bool track_changes)
    : rows_(std::max(rows, 1)),
      cols_(std::max(cols, 1)),
      tracking_(track_changes),
      cells_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_)),
      shown_(cells_.size(), kUnknown),
      dirty_(static_cast<std::size_t>(rows_), Dirty{0, cols_}),
      dirty_top_(0),
      dirty_bottom_(rows_ - 1) {}

// Cells of another size are ignored. Otherwise the device is taken to show exactly these cells, so
// nothing is dirty and last_text_ is dropped.
void Screen::adopt(std::vector<Cell> cells) {
  if (cells.size() != cells_.size()) return;
  cells_ = std::move(cells);
  shown_ = cells_;
  last_text_.size = 0;
  std::fill(dirty_.begin(), dirty_.end(), Dirty{cols_, 0});
  dirty_top_ = rows_;
  dirty_bottom_ = -1;
}

// Clamps r to the screen; false when nothing is left, as with a top of 30 on 25 rows.
bool Screen::clip(Rect& r) const {
  r.top = std::max(r.top, 0);
  r.left = std::max(r.left, 0);
  r.bottom = std::min(r.bottom, rows_ - 1);
  r.right = std::min(r.right, cols_ - 1);
  return r.top <= r.bottom && r.left <= r.right;
}

// Clips text to the row. A start column of -3 with five characters writes cells 0 and 1 from
// text[3] and text[4].
void Screen::put(Position p, std::u32string_view text, Colour colour) {
  if (p.row < 0 || p.row >= rows_ || text.empty()) return;
  // Columns as 64-bit: a start far left of the screen plus a long text must not overflow.
  const long long first = std::max<long long>(p.col, 0);
  const long long end = std::min<long long>(static_cast<long long>(p.col) + static_cast<long long>(text.size()), cols_);
  for (long long c = first; c < end; ++c) {
    cells_[index(p.row, static_cast<int>(c))] = {text[static_cast<std::size_t>(c - p.col)], colour};
  }
  if (first < end) touch(p.row, static_cast<int>(first), static_cast<int>(end));
}

[[gnu::always_inline]] inline bool Screen::rewrite_last_text(Position p, std::string_view text, Colour colour) {
  LastText& last = last_text_;
  // Row and column compared as one word.
  if (text.size() != last.size || std::bit_cast<std::uint64_t>(p) != std::bit_cast<std::uint64_t>(last.at) ||
      colour != last.colour) {
    return false;
  }
  // The same place again: a progress line changes only its last few cells.
  const std::size_t first = first_difference(last.chars, text);
  if (first == text.size()) return true;  // the cells already hold this text
  Cell* cells = cells_.data() + last.cell;
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Not ASCII: the cells written so far are what put_text_anew() writes there too, since every
    // byte before them is ASCII.
    if (byte >= 0x80) return false;
    cells[i] = {byte, colour};
    last.chars[i] = static_cast<char>(byte);
  }
  // Only the changed tail is marked: a text that changes only its last three cells marks just
  // those three columns.
  mark_dirty(p.row, p.col + static_cast<int>(first), p.col + static_cast<int>(text.size()));
  return true;
}

std::size_t Screen::put_text(Position p, std::string_view text, Colour colour) {
  if (rewrite_last_text(p, text, colour)) return text.size();
  return put_text_anew(p, text, colour);
}

void Screen::put_text_at_cursor(std::string_view text, Colour colour) {
  // Adding text.size() is exact here: the cached text was ASCII and lay wholly inside the row.
  if (rewrite_last_text(cursor_, text, colour)) [[likely]] {
    cursor_.col += static_cast<int>(text.size());  // the text lies within the row
    return;
  }
  put_text_anew_at_cursor(text, colour);
}

void Screen::put_text_anew_at_cursor(std::string_view text, Colour colour) {
  cursor_.col = advanced(cursor_.col, put_text_anew(cursor_, text, colour));
}

std::size_t Screen::put_text_anew(Position p, std::string_view text, Colour colour) {
  if (is_ascii(text)) {  // one byte a character: the visible columns are known at once
    // A row off the screen still reports every character as written, so the cursor advances the
    // same.
    if (p.row < 0 || p.row >= rows_) return text.size();
    const long long first = std::max<long long>(p.col, 0);
    const long long end = std::min<long long>(static_cast<long long>(p.col) + static_cast<long long>(text.size()), cols_);
    if (first >= end) return text.size();
    Cell* cells = cells_.data() + index(p.row, 0);
    // Shifted by -p.col so that chars[c] is text[c - p.col]. With 15 characters at column 70 of
    // 80, cells 70 to 79 get the first ten.
    const char* chars = text.data() - p.col;
    for (long long c = first; c < end; ++c) cells[c] = {static_cast<unsigned char>(chars[c]), colour};
    touch(p.row, static_cast<int>(first), static_cast<int>(end));
    // Cached only when the whole text landed on the row unclipped and fits the cache, which lets
    // the rewrite path write cells without bounds checks.
    if (first == p.col && end - first == static_cast<long long>(text.size()) && text.size() <= kLastTextLimit) {
      last_text_ = {p, colour, text.size(), index(p.row, p.col), {}};
      std::copy(text.begin(), text.end(), last_text_.chars);
    }
    return text.size();
  }
  // Each character takes one column, so every character is decoded and counted even off the
  // screen; only visible ones are stored.
  const bool row_inside = p.row >= 0 && p.row < rows_;
  const std::size_t base = row_inside ? index(p.row, 0) : 0;
  long long col = p.col;  // 64-bit, as in put()
  long long first = cols_, end = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count, ++col) {
    char32_t ch = static_cast<unsigned char>(text[i]);
    i += ch < 0x80 ? 1 : decode_at(text, i, ch);
    if (row_inside && col >= 0 && col < cols_) {
      cells_[base + static_cast<std::size_t>(col)] = {ch, colour};
      first = std::min(first, col);
      end = col + 1;
    }
  }
  // Touches just the span of visible columns that were written.
  if (first < end) touch(p.row, static_cast<int>(first), static_cast<int>(end));
  return count;
}

void Screen::put_cells(Position p, std::span<const Cell> cells) {
  if (p.row < 0 || p.row >= rows_) return;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const long long c = static_cast<long long>(p.col) + static_cast<long long>(i);
    if (c >= 0 && c < cols_) cells_[index(p.row, static_cast<int>(c))] = cells[i];
  }
  // Marks the whole row, whatever columns the cells reached.
  touch(p.row, 0, cols_);
}

void Screen::fill(Rect r, Cell blank) {
  if (!clip(r)) return;
  for (int row = r.top; row <= r.bottom; ++row) {
    std::fill_n(cells_.begin() + static_cast<std::ptrdiff_t>(index(row, r.left)), r.right - r.left + 1, blank);
    touch(row, r.left, r.right + 1);
  }
}

void Screen::scroll(Rect r, int lines, int columns, Colour colour) {
  if (!clip(r)) return;
  const Cell blank{U' ', colour};
  // No movement blanks the region.
  if (lines == 0 && columns == 0) return fill(r, blank);
  if (lines != 0) shift_rows(cells_, r, lines, blank);
  if (columns != 0) {
    const int width = r.right - r.left + 1;
    // The shift is capped at the width, so a huge count just blanks each row.
    const int moved = static_cast<int>(std::min<long long>(std::abs(static_cast<long long>(columns)), width));
    for (int row = r.top; row <= r.bottom; ++row) {
      const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(index(row, r.left));
      const auto last = first + width;
      if (columns > 0) {
        // A positive count moves cells left. With width 10 and 3, cells 3 to 9 go to 0 to 6 and 7
        // to 9 become blank.
        std::fill(std::copy(first + moved, last, first), last, blank);
      } else {
        std::fill(first, std::copy_backward(first, last - moved, last), blank);
      }
    }
  }
  touch_rows(r.top, r.bottom);
}

// Takes the grid as a parameter so that shown_ can be shifted the same way as cells_.
void Screen::shift_rows(std::vector<Cell>& cells, Rect r, int lines, Cell blank) const {
  const int height = r.bottom - r.top + 1;
  const int width = r.right - r.left + 1;
  auto row_at = [&](int row) { return cells.begin() + static_cast<std::ptrdiff_t>(index(row, r.left)); };
  const int moved = static_cast<int>(std::min<long long>(std::abs(static_cast<long long>(lines)), height));
  if (lines > 0) {
    // Moving up copies from the top row down, so each source row is read before it is overwritten;
    // moving down copies from the bottom up.
    for (int row = r.top; row + moved <= r.bottom; ++row) std::copy_n(row_at(row + moved), width, row_at(row));
    for (int row = r.bottom - moved + 1; row <= r.bottom; ++row) std::fill_n(row_at(row), width, blank);
  } else {
    for (int row = r.bottom; row - moved >= r.top; --row) std::copy_n(row_at(row - moved), width, row_at(row));
    for (int row = r.top; row < r.top + moved; ++row) std::fill_n(row_at(row), width, blank);
  }
}

void Screen::newline(Position& p, Colour colour) {
  p.col = 0;
  // A line break on the last row scrolls the whole screen up one and stays on the last row.
  if (++p.row >= rows_) {
    scroll(whole(), 1, 0, colour);
    p.row = rows_ - 1;
  }
}

int Screen::line_out(std::u32string_view text, Colour colour) {
  // A cursor outside the screen starts from the nearest place inside it.
  Position p{std::clamp(cursor_.row, 0, rows_ - 1), std::clamp(cursor_.col, 0, cols_)};
  int bells = 0;
  for (char32_t ch : text) {
    switch (ch) {
      case U'\r': p.col = 0; break;
      case U'\n': newline(p, colour); break;
      // Bells are counted for the caller rather than stored.
      case U'\a': ++bells; break;
      case U'\b': if (p.col > 0) --p.col; break;
      default:
        // The wrap is deferred: text that ends exactly at the right edge leaves the cursor at
        // cols_, not on the next line.
        if (p.col >= cols_) newline(p, colour);
        cells_[index(p.row, p.col)] = {ch, colour};
        touch(p.row, p.col, p.col + 1);
        ++p.col;
    }
  }
  cursor_ = p;
  return bells;
}

void Screen::device_scrolled(int lines, Colour colour) {
  if (lines <= 0) return;
  // Both grids shift alike, so lines that moved on the device are not sent again; the new rows at
  // the bottom are blank in both.
  shift_rows(cells_, whole(), lines, {U' ', colour});
  shift_rows(shown_, whole(), lines, {U' ', colour});
  touch_rows(0, rows_ - 1);
}

// Text that already reached the device goes into cells_ and, for visible columns, into shown_ too,
// so take_changes() finds them equal and does not resend them.
void Screen::device_wrote(Position p, std::u32string_view text, Colour colour) {
  put(p, text, colour);
  if (p.row < 0 || p.row >= rows_) return;
  for (std::size_t i = 0; i < text.size() && static_cast<long long>(p.col) + static_cast<long long>(i) < cols_; ++i) {
    const long long col = static_cast<long long>(p.col) + static_cast<long long>(i);
    if (col >= 0) shown_[index(p.row, static_cast<int>(col))] = cells_[index(p.row, static_cast<int>(col))];
  }
}

std::span<const CellRun> Screen::take_changes() {
  runs_.clear();
  // Without tracking, every row is examined across its full width on each call.
  if (!tracking_) {
    std::fill(dirty_.begin(), dirty_.end(), Dirty{0, cols_});
    dirty_top_ = 0;
    dirty_bottom_ = rows_ - 1;
  }
  for (int row = dirty_top_; row <= dirty_bottom_; ++row) {
    Dirty& dirty = dirty_[static_cast<std::size_t>(row)];
    const int last = dirty.end;  // cells from here on equal what the device shows
    int col = dirty.first;
    // The row is cleared before scanning, so it counts as clean afterwards.
    dirty = {cols_, 0};
    const std::size_t base = index(row, 0);
    const auto same = [&](int c) {
      return cells_[base + static_cast<std::size_t>(c)] == shown_[base + static_cast<std::size_t>(c)];
    };
    while (col < last) {
      while (col < last && same(col)) ++col;
      if (col == last) break;
      const int start = col;
      int end = col + 1;  // one past the last changed cell of the run
      // Extends the run until more than kMergeGap unchanged cells follow. Changes at 2 and 6, with
      // three unchanged cells between them, become one run of columns 2 to 6. Changes at 2 and 8,
      // with five between, become two runs.
      for (int gap = 0; col + 1 < last && gap <= kMergeGap;) {
        ++col;
        if (same(col)) {
          ++gap;
        } else {
          gap = 0;
          end = col + 1;
        }
      }
      col = end;
      // shown_ takes on the run, so the same cells are not sent again.
      std::copy(cells_.begin() + static_cast<std::ptrdiff_t>(base + static_cast<std::size_t>(start)),
                cells_.begin() + static_cast<std::ptrdiff_t>(base + static_cast<std::size_t>(end)),
                shown_.begin() + static_cast<std::ptrdiff_t>(base + static_cast<std::size_t>(start)));
      // The runs view cells_ directly, not a copy, so a write before they are presented changes
      // what they hold.
      runs_.push_back({row, start, std::span<const Cell>(cells_).subspan(base + static_cast<std::size_t>(start),
                                                                         static_cast<std::size_t>(end - start))});
    }
  }
  dirty_top_ = rows_;
  dirty_bottom_ = -1;
  return runs_;
}

std::u32string decode_text(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t ch = 0;
    i += decode_at(text, i, ch);
    out.push_back(ch);
  }
  return out;
}

// Encodes ch in 1 to 4 bytes by its range. For example, U+263A becomes E2 98 BA.
void append_utf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

}  // namespace quentar::console

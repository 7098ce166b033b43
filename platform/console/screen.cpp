#include "platform/console/screen.h"

#include <algorithm>
#include <cstdlib>

namespace quentar::console {
namespace {

// A cell that no device shows: marks the device contents as unknown.
constexpr Cell kUnknown{0xFFFFFFFF, 0};
// Unchanged cells up to this many between two changes are rewritten rather than skipped.
constexpr int kMergeGap = 4;

}  // namespace

Screen::Screen(int rows, int cols)
    : rows_(std::max(rows, 1)),
      cols_(std::max(cols, 1)),
      cells_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_)),
      shown_(cells_.size(), kUnknown),
      dirty_rows_(static_cast<std::size_t>(rows_), 1) {}

void Screen::adopt(std::vector<Cell> cells) {
  if (cells.size() != cells_.size()) return;
  cells_ = std::move(cells);
  shown_ = cells_;
  std::fill(dirty_rows_.begin(), dirty_rows_.end(), 0);
}

bool Screen::clip(Rect& r) const {
  r.top = std::max(r.top, 0);
  r.left = std::max(r.left, 0);
  r.bottom = std::min(r.bottom, rows_ - 1);
  r.right = std::min(r.right, cols_ - 1);
  return r.top <= r.bottom && r.left <= r.right;
}

void Screen::put(Position p, std::u32string_view text, Colour colour) {
  if (p.row < 0 || p.row >= rows_ || text.empty()) return;
  // Columns as 64-bit: a start far left of the screen plus a long text must not overflow.
  const long long first = std::max<long long>(p.col, 0);
  const long long end = std::min<long long>(static_cast<long long>(p.col) + static_cast<long long>(text.size()), cols_);
  for (long long c = first; c < end; ++c) {
    cells_[index(p.row, static_cast<int>(c))] = {text[static_cast<std::size_t>(c - p.col)], colour};
  }
  if (first < end) dirty_rows_[static_cast<std::size_t>(p.row)] = 1;
}

void Screen::put_cells(Position p, std::span<const Cell> cells) {
  if (p.row < 0 || p.row >= rows_) return;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const long long c = static_cast<long long>(p.col) + static_cast<long long>(i);
    if (c >= 0 && c < cols_) cells_[index(p.row, static_cast<int>(c))] = cells[i];
  }
  dirty_rows_[static_cast<std::size_t>(p.row)] = 1;
}

void Screen::fill(Rect r, Cell blank) {
  if (!clip(r)) return;
  for (int row = r.top; row <= r.bottom; ++row) {
    std::fill_n(cells_.begin() + static_cast<std::ptrdiff_t>(index(row, r.left)), r.right - r.left + 1, blank);
    dirty_rows_[static_cast<std::size_t>(row)] = 1;
  }
}

void Screen::scroll(Rect r, int lines, int columns, Colour colour) {
  if (!clip(r)) return;
  const Cell blank{U' ', colour};
  if (lines == 0 && columns == 0) return fill(r, blank);
  if (lines != 0) shift_rows(cells_, r, lines, blank);
  if (columns != 0) {
    const int width = r.right - r.left + 1;
    const int moved = static_cast<int>(std::min<long long>(std::abs(static_cast<long long>(columns)), width));
    for (int row = r.top; row <= r.bottom; ++row) {
      const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(index(row, r.left));
      const auto last = first + width;
      if (columns > 0) {
        std::fill(std::copy(first + moved, last, first), last, blank);
      } else {
        std::fill(first, std::copy_backward(first, last - moved, last), blank);
      }
    }
  }
  for (int row = r.top; row <= r.bottom; ++row) dirty_rows_[static_cast<std::size_t>(row)] = 1;
}

void Screen::shift_rows(std::vector<Cell>& cells, Rect r, int lines, Cell blank) const {
  const int height = r.bottom - r.top + 1;
  const int width = r.right - r.left + 1;
  auto row_at = [&](int row) { return cells.begin() + static_cast<std::ptrdiff_t>(index(row, r.left)); };
  const int moved = static_cast<int>(std::min<long long>(std::abs(static_cast<long long>(lines)), height));
  if (lines > 0) {
    for (int row = r.top; row + moved <= r.bottom; ++row) std::copy_n(row_at(row + moved), width, row_at(row));
    for (int row = r.bottom - moved + 1; row <= r.bottom; ++row) std::fill_n(row_at(row), width, blank);
  } else {
    for (int row = r.bottom; row - moved >= r.top; --row) std::copy_n(row_at(row - moved), width, row_at(row));
    for (int row = r.top; row < r.top + moved; ++row) std::fill_n(row_at(row), width, blank);
  }
}

void Screen::newline(Position& p, Colour colour) {
  p.col = 0;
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
      case U'\a': ++bells; break;
      case U'\b': if (p.col > 0) --p.col; break;
      default:
        if (p.col >= cols_) newline(p, colour);
        cells_[index(p.row, p.col)] = {ch, colour};
        dirty_rows_[static_cast<std::size_t>(p.row)] = 1;
        ++p.col;
    }
  }
  cursor_ = p;
  return bells;
}

void Screen::device_scrolled(int lines, Colour colour) {
  if (lines <= 0) return;
  shift_rows(cells_, whole(), lines, {U' ', colour});
  shift_rows(shown_, whole(), lines, {U' ', colour});
  std::fill(dirty_rows_.begin(), dirty_rows_.end(), 1);
}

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
  for (int row = 0; row < rows_; ++row) {
    if (!dirty_rows_[static_cast<std::size_t>(row)]) continue;
    dirty_rows_[static_cast<std::size_t>(row)] = 0;
    const std::size_t base = index(row, 0);
    int col = 0;
    while (col < cols_) {
      while (col < cols_ && cells_[base + static_cast<std::size_t>(col)] == shown_[base + static_cast<std::size_t>(col)]) ++col;
      if (col == cols_) break;
      const int start = col;
      int end = col + 1;  // one past the last changed cell of the run
      for (int gap = 0; col + 1 < cols_ && gap <= kMergeGap;) {
        ++col;
        if (cells_[base + static_cast<std::size_t>(col)] == shown_[base + static_cast<std::size_t>(col)]) {
          ++gap;
        } else {
          gap = 0;
          end = col + 1;
        }
      }
      col = end;
      std::copy(cells_.begin() + static_cast<std::ptrdiff_t>(base + static_cast<std::size_t>(start)),
                cells_.begin() + static_cast<std::ptrdiff_t>(base + static_cast<std::size_t>(end)),
                shown_.begin() + static_cast<std::ptrdiff_t>(base + static_cast<std::size_t>(start)));
      runs_.push_back({row, start, std::span<const Cell>(cells_).subspan(base + static_cast<std::size_t>(start),
                                                                         static_cast<std::size_t>(end - start))});
    }
  }
  return runs_;
}

std::u32string decode_text(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    char32_t ch = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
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
    if (!valid) {
      ch = lead;
      length = 1;
    }
    out.push_back(ch);
    i += length;
  }
  return out;
}

}  // namespace quentar::console

// The Windows platform file: the process's console ("CONOUT$", "CONIN$") as the screen and the
// keyboard, and the break key as the console control handler.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/console/windows_console.h"
#include "platform/console/backend.h"
#include "platform/vm/unrecoverable.h"

namespace quentar::console {
namespace {

// Keys one event at a time, no line editing, no echo; Ctrl+C is a key, not a break.
constexpr DWORD kInputMode = ENABLE_MOUSE_INPUT;
// Cells read from or written to the console in one call (older consoles refuse much larger
// blocks).
constexpr std::size_t kMaxCellsPerCall = 8000;

constexpr DWORD kAltPressed = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;

// Set when the console is given back: the shut-down has closed the tables by then (it releases
// the console right after). A close request waits for it.
HANDLE console_released = nullptr;

// The glyphs that code page 437 shows for control characters, so that a stored CR, LF, BEL or BS
// is shown as a character by every console host.
constexpr std::array<wchar_t, 32> kControlGlyphs{
    L' ',    L'\u263A', L'\u263B', L'\u2665', L'\u2666', L'\u2663', L'\u2660', L'\u2022',
    L'\u25D8', L'\u25CB', L'\u25D9', L'\u2642', L'\u2640', L'\u266A', L'\u266B', L'\u263C',
    L'\u25BA', L'\u25C4', L'\u2195', L'\u203C', L'\u00B6', L'\u00A7', L'\u25AC', L'\u21A8',
    L'\u2191', L'\u2193', L'\u2192', L'\u2190', L'\u221F', L'\u2194', L'\u25B2', L'\u25BC'};

wchar_t console_char(char32_t ch) {
  if (ch < 0x20) return kControlGlyphs[ch];
  if (ch == 0x7F) return L'\u2302';
  // One console cell holds one UTF-16 unit: surrogates and characters beyond it cannot be shown.
  if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0xFFFF) return L'?';
  return static_cast<wchar_t>(ch);
}

CHAR_INFO console_cell(const Cell& cell) {
  CHAR_INFO out{};
  out.Char.UnicodeChar = console_char(cell.ch);
  out.Attributes = cell.colour;  // the console's attribute byte has the same layout
  return out;
}

bool is_modifier_key(WORD vk) {
  switch (vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT:
    case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL: case VK_LWIN: case VK_RWIN: case VK_APPS:
      return true;
    default:
      return false;
  }
}

std::optional<Key> special_key(WORD vk, bool shift) {
  switch (vk) {
    case VK_RETURN: return Key::Enter;
    case VK_ESCAPE: return Key::Esc;
    case VK_TAB: return shift ? Key::ShiftTab : Key::Tab;
    case VK_BACK: return Key::Backspace;
    case VK_SPACE: return Key::Space;
    case VK_UP: return Key::Up;
    case VK_DOWN: return Key::Down;
    case VK_LEFT: return Key::Left;
    case VK_RIGHT: return Key::Right;
    case VK_HOME: return Key::Home;
    case VK_END: return Key::End;
    case VK_PRIOR: return Key::PageUp;
    case VK_NEXT: return Key::PageDown;
    case VK_INSERT: return Key::Insert;
    case VK_DELETE: return Key::Delete;
    default: break;
  }
  if (vk >= VK_F1 && vk <= VK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (vk - VK_F1));
  return std::nullopt;
}

class WindowsConsole final : public Backend {
 public:
  WindowsConsole(HANDLE out, HANDLE in, const CONSOLE_SCREEN_BUFFER_INFO& start,
                 const CONSOLE_CURSOR_INFO& cursor)
      : out_(out), in_(in), start_(start), start_cursor_(cursor), rows_(start.dwSize.Y),
        cols_(start.dwSize.X) {
    ::SetConsoleMode(in_, kInputMode);
    // The window's left and top edges to the buffer's, its right and bottom edges kept within
    // the buffer; where the console refuses, the window stays where it was.
    const SMALL_RECT window = start.srWindow;
    if (window.Left != 0 || window.Top != 0) {
      const SMALL_RECT moved{0, 0, std::min<SHORT>(window.Right, static_cast<SHORT>(cols_ - 1)),
                             std::min<SHORT>(window.Bottom, static_cast<SHORT>(rows_ - 1))};
      ::SetConsoleWindowInfo(out_, TRUE, &moved);
    }
  }
  ~WindowsConsole() override { restore(); }

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }

  // The whole buffer as the console holds it, read in blocks of whole rows.
  std::optional<std::vector<Cell>> initial_cells() override {
    std::vector<Cell> cells;
    cells.reserve(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_));
    const int block_rows = std::max<int>(1, static_cast<int>(kMaxCellsPerCall) / cols_);
    std::vector<CHAR_INFO> block;
    for (int top = 0; top < rows_; top += block_rows) {
      const int count = std::min(block_rows, rows_ - top);
      block.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(cols_), CHAR_INFO{});
      SMALL_RECT region{0, static_cast<SHORT>(top), static_cast<SHORT>(cols_ - 1),
                        static_cast<SHORT>(top + count - 1)};
      if (!::ReadConsoleOutputW(out_, block.data(), {static_cast<SHORT>(cols_), static_cast<SHORT>(count)},
                                {0, 0}, &region) ||
          region.Bottom != top + count - 1 || region.Right != cols_ - 1) {
        return std::nullopt;
      }
      for (const CHAR_INFO& info : block) {
        const wchar_t ch = info.Char.UnicodeChar;
        cells.push_back({ch == 0 ? U' ' : static_cast<char32_t>(ch), static_cast<Colour>(info.Attributes & 0xFF)});
      }
    }
    return cells;
  }

  void present(std::span<const CellRun> changes, Position cursor) override {
    if (restored_) return;
    std::size_t i = 0;
    while (i < changes.size()) {
      // Consecutive whole rows reach the console in one call.
      std::size_t end = i + 1;
      if (whole_row(changes[i])) {
        while (end < changes.size() && whole_row(changes[end]) && changes[end].row == changes[end - 1].row + 1 &&
               (end - i + 1) * static_cast<std::size_t>(cols_) <= kMaxCellsPerCall) {
          ++end;
        }
      }
      write_rows(changes.subspan(i, end - i));
      i = end;
    }
    place_cursor(cursor);
  }

  void beep() override {
    if (!restored_) ::MessageBeep(MB_OK);
  }

  void outside_output() override { cursor_known_ = false; }

  std::optional<KeyEvent> poll() override {
    if (restored_ || input_ended_) return KeyEvent::special(Key::EndOfInput);
    // The input handle is signalled while events are pending. Asking by a wait (not by counting
    // events) also makes a console host that reads a terminal (wine's) take what was typed.
    const DWORD ready = ::WaitForSingleObject(in_, 0);
    if (ready == WAIT_FAILED) {
      input_ended_ = true;
      return KeyEvent::special(Key::EndOfInput);
    }
    if (ready != WAIT_OBJECT_0) return std::nullopt;
    return take_one();
  }

  KeyEvent wait() override {
    for (;;) {
      if (restored_ || input_ended_) return KeyEvent::special(Key::EndOfInput);
      if (std::optional<KeyEvent> event = take_one()) return *event;  // blocks for the next event
    }
  }

  void discard_input() override {
    if (!restored_) ::FlushConsoleInputBuffer(in_);
    high_surrogate_ = 0;
  }

  bool interactive() const override { return !restored_ && !input_ended_; }

  bool shares_device_with(int fd) const override {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
  }

  // The buffer and window sizes of the start back, the window at the buffer's top-left; contents,
  // cursor position and input mode stay as the program left them, the cursor's visibility as it
  // was at the start.
  void restore() override {
    if (restored_) return;
    restored_ = true;
    restore_sizes();
    ::SetConsoleCursorInfo(out_, &start_cursor_);
    ::CloseHandle(out_);
    ::CloseHandle(in_);
    if (console_released != nullptr) ::SetEvent(console_released);
  }

 private:
  bool whole_row(const CellRun& run) const {
    return run.col == 0 && run.cells.size() == static_cast<std::size_t>(cols_);
  }

  // Runs of consecutive whole rows, or one run (split where it is longer than a block).
  void write_rows(std::span<const CellRun> runs) {
    if (runs.size() == 1) {
      const CellRun& run = runs.front();
      for (std::size_t from = 0; from < run.cells.size(); from += kMaxCellsPerCall) {
        const std::size_t count = std::min(kMaxCellsPerCall, run.cells.size() - from);
        write_block(run.row, run.col + static_cast<int>(from), static_cast<int>(count), 1, run.cells.subspan(from, count));
      }
      return;
    }
    cells_.clear();
    for (const CellRun& run : runs) {
      for (const Cell& cell : run.cells) cells_.push_back(console_cell(cell));
    }
    send(runs.front().row, 0, cols_, static_cast<int>(runs.size()));
  }

  void write_block(int row, int col, int width, int height, std::span<const Cell> cells) {
    cells_.clear();
    for (const Cell& cell : cells) cells_.push_back(console_cell(cell));
    send(row, col, width, height);
  }

  void send(int row, int col, int width, int height) {
    SMALL_RECT region{static_cast<SHORT>(col), static_cast<SHORT>(row), static_cast<SHORT>(col + width - 1),
                      static_cast<SHORT>(row + height - 1)};
    ::WriteConsoleOutputW(out_, cells_.data(), {static_cast<SHORT>(width), static_cast<SHORT>(height)}, {0, 0},
                          &region);
  }

  void place_cursor(Position cursor) {
    const bool inside = cursor.row >= 0 && cursor.row < rows_ && cursor.col >= 0 && cursor.col < cols_;
    if (inside && (!cursor_known_ || cursor != cursor_)) {
      ::SetConsoleCursorPosition(out_, {static_cast<SHORT>(cursor.col), static_cast<SHORT>(cursor.row)});
      cursor_ = cursor;
      cursor_known_ = true;
    }
    const int shown = inside ? 1 : 0;
    if (shown != cursor_shown_) {
      CONSOLE_CURSOR_INFO info = start_cursor_;
      info.bVisible = inside ? TRUE : FALSE;
      ::SetConsoleCursorInfo(out_, &info);
      cursor_shown_ = shown;
    }
  }

  // The window must fit the buffer at every step: shrink it, size the buffer, then the window.
  void restore_sizes() {
    CONSOLE_SCREEN_BUFFER_INFO now{};
    if (!::GetConsoleScreenBufferInfo(out_, &now)) return;
    const SHORT width = static_cast<SHORT>(start_.srWindow.Right - start_.srWindow.Left + 1);
    const SHORT height = static_cast<SHORT>(start_.srWindow.Bottom - start_.srWindow.Top + 1);
    const SMALL_RECT target{0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
    const bool same_buffer = now.dwSize.X == start_.dwSize.X && now.dwSize.Y == start_.dwSize.Y;
    const bool same_window = now.srWindow.Left == target.Left && now.srWindow.Top == target.Top &&
                             now.srWindow.Right == target.Right && now.srWindow.Bottom == target.Bottom;
    if (same_buffer && same_window) return;
    if (!same_buffer) {
      const SHORT now_width = static_cast<SHORT>(now.srWindow.Right - now.srWindow.Left + 1);
      const SHORT now_height = static_cast<SHORT>(now.srWindow.Bottom - now.srWindow.Top + 1);
      const SMALL_RECT shrunk{0, 0, static_cast<SHORT>(std::min(now_width, width) - 1),
                              static_cast<SHORT>(std::min(now_height, height) - 1)};
      ::SetConsoleWindowInfo(out_, TRUE, &shrunk);
      ::SetConsoleScreenBufferSize(out_, start_.dwSize);
    }
    ::SetConsoleWindowInfo(out_, TRUE, &target);
  }

  // Takes one console event (waiting for it when none is pending): a key or mouse event, or
  // nullopt for an event that is none (a key released, a modifier pressed alone, focus, size).
  std::optional<KeyEvent> take_one() {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!::ReadConsoleInputW(in_, &record, 1, &read)) {
      input_ended_ = true;
      return KeyEvent::special(Key::EndOfInput);
    }
    if (read == 0) return std::nullopt;
    if (record.EventType == MOUSE_EVENT) return KeyEvent::special(Key::Other);
    if (record.EventType != KEY_EVENT) return std::nullopt;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (!key.bKeyDown || is_modifier_key(key.wVirtualKeyCode)) return std::nullopt;
    const bool alt = (key.dwControlKeyState & kAltPressed) != 0;
    const bool shift = (key.dwControlKeyState & SHIFT_PRESSED) != 0;
    if (alt && (key.wVirtualKeyCode == 'C' || key.wVirtualKeyCode == 'D')) {
      return KeyEvent::character(key.wVirtualKeyCode == 'C' ? U'c' : U'd', true);
    }
    if (const std::optional<Key> special = special_key(key.wVirtualKeyCode, shift)) {
      return KeyEvent::special(*special, alt);
    }
    const wchar_t unit = key.uChar.UnicodeChar;
    if (unit >= 0xD800 && unit <= 0xDBFF) {  // the first half of a character beyond 16 bits
      high_surrogate_ = unit;
      return std::nullopt;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      const wchar_t high = high_surrogate_;
      high_surrogate_ = 0;
      if (high == 0) return KeyEvent::special(Key::Other);
      return KeyEvent::character(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00), alt);
    }
    if (unit != 0) return KeyEvent::character(unit, alt);
    return KeyEvent::special(Key::Other);
  }

  HANDLE out_, in_;
  CONSOLE_SCREEN_BUFFER_INFO start_;
  CONSOLE_CURSOR_INFO start_cursor_;
  int rows_, cols_;
  bool restored_ = false;
  bool input_ended_ = false;
  std::vector<CHAR_INFO> cells_;
  Position cursor_;
  bool cursor_known_ = false;
  int cursor_shown_ = -1;  // 1 shown, 0 hidden, -1 unknown
  wchar_t high_surrogate_ = 0;
};

HANDLE open_console_device(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

BOOL WINAPI on_console_control(DWORD event) {
  return handle_control_event(event, kCloseRequestWaitMs) ? TRUE : FALSE;
}

bool break_installed = false;

}  // namespace

bool handle_control_event(std::uint32_t event, std::uint32_t wait_ms) {
  switch (event) {
    case CTRL_C_EVENT:
      return true;
    case CTRL_BREAK_EVENT:
      signal_break();
      return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal_break();
      if (console_released != nullptr) ::WaitForSingleObject(console_released, wait_ms);
      return true;
    default:
      return false;
  }
}

std::unique_ptr<Backend> open_system_console() {
  ::AllocConsole();  // a new console when the process has none; refused when it has one
  if (::GetStdHandle(STD_INPUT_HANDLE) == INVALID_HANDLE_VALUE) {
    vm::unrecoverable(10001, "Can't allocate console", false);
  }
  const HANDLE out = open_console_device(L"CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO start{};
  if (out == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(out, &start)) {
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    vm::unrecoverable(10001, "Can't allocate console (output)", false);
  }
  const HANDLE in = open_console_device(L"CONIN$");
  if (in == INVALID_HANDLE_VALUE) {
    ::CloseHandle(out);
    vm::unrecoverable(10001, "Can't allocate console (input)", false);
  }
  CONSOLE_CURSOR_INFO cursor{};
  if (!::GetConsoleCursorInfo(out, &cursor)) cursor = {25, TRUE};
  return std::make_unique<WindowsConsole>(out, in, start, cursor);
}

void install_break_key() {
  if (console_released == nullptr) console_released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ResetEvent(console_released);
  if (break_installed) return;
  ::SetConsoleCtrlHandler(on_console_control, TRUE);
  break_installed = true;
}

void remove_break_key() {
  if (!break_installed) return;
  ::SetConsoleCtrlHandler(on_console_control, FALSE);
  break_installed = false;
}

// Standard error is a text stream here: the C library writes this line feed as CR LF.
std::string_view break_message_line_break() { return "\n"; }

}  // namespace quentar::console

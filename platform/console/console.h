// The run-time's console: one screen (cells, cursor, current colour) shown on a backend chosen at
// open, line output for the error handler, and the keyboard: the look that the executor makes,
// the break flag and events for the alert box and the debugger. One thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/console/cell.h"
#include "platform/console/key_event.h"

namespace quentar::console {

class Backend;

// Lifecycle. Every open releases the console open before. Using the console before any open
// opens an 80 × 25 off-screen one.
void open();                                    // the process's terminal, else off-screen
void open_offscreen(int rows, int cols);
void open_scripted(int rows, int cols, std::vector<KeyEvent> events);
void open_with(std::unique_ptr<Backend> backend);
// Brings the device up to date and gives it back (terminal settings restored, cursor left at the
// screen cursor). The screen stays readable until the next open.
void release();
bool interactive();       // false off-screen: no key can ever arrive
bool unicode_frames();    // box-drawing characters can be shown; else use ASCII "+-|"

// The screen. Writes change the cells only; flush() shows them (the operations flush themselves).
int rows();
int cols();
Cell cell(int row, int col);          // a blank W/N cell outside the screen
Position cursor();
void set_cursor(Position at);         // stored unchanged, also outside the screen
Colour current_colour();              // standard colour of COLOR (15)
// "fg/bg" of letters N B G BG R RB GR W, "+" bright, "*" bright background; the first pair of a
// comma-separated list. Missing or unknown parts count as N; an empty spec is W/N.
Colour parse_colour(std::string_view spec);
// Text is UTF-8 (a byte that is not UTF-8 stands for itself); every character is stored unchanged.
void write_at(Position at, std::string_view text, Colour colour);  // cut at the edges, cursor kept
void write_at_cursor(std::string_view text, Colour colour);        // then cursor col += length
// write_at_cursor() and set_cursor(), each followed by flush().
void show_at_cursor(std::string_view text, Colour colour);
void show_at_cursor(std::string_view text);  // in current_colour()
void show_cursor_at(Position at);
void clear(Colour colour);
// Moves the contents of the rectangle (inclusive, cut to the screen) up by rows and left by cols
// (down, right when negative), blanking what is uncovered in colour; both 0 blanks it.
void scroll(Position top_left, Position bottom_right, int rows, int cols, Colour colour);
// Line output: from the cursor, acting on CR, LF, BEL and BS, wrapping at the right edge,
// scrolling the screen up past the last row; flushed. Nothing happens while CONSOLE (17) is off.
void line_out(std::string_view text);
void flush();

// A rectangle of cells kept to be put back later (the alert box's covered cells, the debugger's
// whole screen).
struct Region {
  Position origin;
  int rows = 0;
  int cols = 0;
  std::vector<Cell> cells;
};
Region save_region(Position top_left, Position bottom_right);  // inclusive, cut to the screen
void restore_region(const Region& region);

// Keyboard.
void install_keyboard_look();      // the executor's instruction poll
void keyboard_look();
std::optional<KeyEvent> poll_event();
KeyEvent wait_event();             // blocks; Key::EndOfInput when no key can ever arrive
bool take_debugger_request();      // Alt+D seen by a look; consumed
void discard_typeahead();          // the keyboard buffer and pending input
std::size_t typeahead_count();
bool break_pending();
void clear_break();

}  // namespace quentar::console

/*
 * Keeps one Console (backend, screen grid, flags, typeahead, cached colour), owned by current()
 * and mirrored in the raw pointer active. Every public call goes through state(), which opens an
 * 80 × 25 off-screen console when none is open. Writes mark the console touched and change only
 * the grid; present() hands the changes to the backend unless it is released or off-screen.
 * keyboard_look(), installed as the executor's instruction poll, consumes the break flag and at
 * most one event per call. release() gives the device back once; an emergency restore is
 * registered with the executor on the first open.
 */
#include "platform/console/console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <unistd.h>

#include "platform/console/backend.h"
#include "platform/console/screen.h"
#include "platform/settings/settings.h"
#include "platform/vm/executor.h"
#include "platform/vm/unrecoverable.h"

namespace quentar::console {
namespace {

// Set by signal_break() from handlers or other threads. It is cleared on each open, by
// clear_break(), and by the exchange in keyboard_look().
std::atomic<bool> break_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the break flag is set from a signal handler");

struct Console {
  explicit Console(std::unique_ptr<Backend> device)
      : backend(std::move(device)),
        presents(backend->presents()),
        screen(backend->rows(), backend->cols(), presents) {
    // When the device's contents can be read, the grid starts from them, so the first present
    // sends only the cells that differ; otherwise the backend receives every cell.
    if (auto cells = backend->initial_cells()) screen.adopt(std::move(*cells));
  }
  std::unique_ptr<Backend> backend;
  const bool presents;    // false off-screen: the grid alone is kept (the error log reads it)
  Screen screen;
  bool touched = false;   // something changed since open: release brings the device up to date
  // Set once by release(). Afterwards present, poll, wait and input discard leave the backend
  // alone, while the grid stays readable.
  bool released = false;
  // Filled by keyboard_look() up to TYPEAHEAD events and emptied by discard_typeahead().
  std::deque<KeyEvent> typeahead;
  bool debugger_request = false;
  // Starts at the largest value, so the first standard_colour() call parses COLOR.
  std::uint64_t colour_parsed_at = ~std::uint64_t{0};  // settings::change_count() of colour
  Colour colour = kWhiteOnBlack;
};

std::unique_ptr<Console>& current() {
  static std::unique_ptr<Console> console;
  return console;
}
// current().get(), kept beside it: every screen operation and keyboard look reads it.
Console* active = nullptr;

// Lazy open: any call before an open gets an 80 × 25 off-screen console, with break key installed.
Console& state() {
  if (active == nullptr) open_offscreen(25, 80);
  return *active;
}

// Marks the console touched so that release() flushes it.
Screen& changing_screen() {
  Console& c = state();
  c.touched = true;
  return c.screen;
}

// The backend shows what changed on c's screen; out of line, so that a screen operation that
// presents nothing keeps no registers for it.
[[gnu::noinline]] void present_changes(Console& c) { c.backend->present(c.screen.take_changes(), c.screen.cursor()); }

// flush() of c.
void present(Console& c) {
  // After release(), nothing more reaches the device.
  if (c.released) return;
  c.touched = true;
  // Off-screen, the changes are never taken from the screen.
  if (c.presents) present_changes(c);
}

// current_colour() of c: COLOR (15) parsed again only after a setting has changed.
Colour standard_colour(Console& c) {
  const std::uint64_t changes = settings::change_count();
  // Compares only the settings change counter, so COLOR is parsed again after any setting changes,
  // not just COLOR.
  if (changes != c.colour_parsed_at) [[unlikely]] {
    const std::string& spec = settings::text(settings::kColor);
    c.colour = spec.empty() ? kWhiteOnBlack : parse_colour(spec);
    c.colour_parsed_at = changes;
  }
  return c.colour;
}

// show_at_cursor() on c.
void show_text(Console& c, std::string_view text, Colour colour) {
  c.touched = true;
  c.screen.put_text_at_cursor(text, colour);
  present(c);
}

// Standard error wrote lines on the console device itself: the screen takes them as the device
// shows them, so that later updates and the error log agree with what is visible, and the cursor
// goes to column 0 of the row after them.
void mirror_device_lines(Console& c, const std::vector<std::string>& lines) {
  Screen& screen = c.screen;
  const Colour colour = current_colour();
  const int last = screen.rows() - 1;
  // The cursor may lie outside the screen, so it is clamped before counting rows.
  int row = std::clamp(screen.cursor().row, 0, last);
  c.backend->outside_output();
  for (std::size_t i = 0; i <= lines.size(); ++i) {  // the opening line break, then each line's own
    if (row == last) {
      screen.device_scrolled(1, colour);
    } else {
      ++row;
    }
    if (i < lines.size()) screen.device_wrote({row, 0}, decode_text(lines[i]), colour);
  }
  screen.set_cursor({row, 0});
  flush();
}

// Alt+C or the break key while CANCEL is on: the message on standard error and a quit request.
void user_break(Console& c) {
  // The screen is brought up to date before the message appears on standard error.
  flush();
  // Frame 0 is the running procedure; the loop below adds each caller level.
  std::vector<std::string> lines{"Cancelled at: " + vm::procname(0) + " (" + std::to_string(vm::procline(0)) + ")"};
  for (std::size_t level = 1; level < vm::frames().size(); ++level) {
    lines.push_back(vm::procname(level) + " (" + std::to_string(vm::procline(level)) + ")");
  }
  std::string text(break_message_line_break());
  for (const std::string& line : lines) text += line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // The grid mirrors the lines only when standard error writes to this very device.
  if (c.backend->shares_device_with(STDERR_FILENO)) mirror_device_lines(c, lines);
  vm::request_quit();
}

// show_cursor_at() that opens the console first.
[[gnu::noinline]] void show_cursor_at_on_new_console(Position at) {
  // Opens the console, so the show_cursor_at() call below takes its path with active set.
  state();
  show_cursor_at(at);
}

// show_at_cursor(text) when the console is not open yet or COLOR must be parsed again.
[[gnu::noinline]] void show_at_cursor_in_new_colour(std::string_view text) {
  Console& c = state();
  show_text(c, text, standard_colour(c));
}

void emergency_restore() {
  // Only restores the device and does not set released, so a later release() still restores and
  // removes the break key.
  if (current() && !current()->released) current()->backend->restore();
}

}  // namespace

void signal_break() noexcept { break_flag.store(true); }

void open() {
  std::unique_ptr<Backend> device = open_system_console();
  open_with(device ? std::move(device) : make_offscreen_backend(25, 80));
}

void open_offscreen(int rows, int cols) { open_with(make_offscreen_backend(rows, cols)); }

void open_scripted(int rows, int cols, std::vector<KeyEvent> events) {
  open_with(make_scripted_backend(rows, cols, std::move(events)));
}

void open_with(std::unique_ptr<Backend> backend) {
  // The function-local static registers emergency_restore with the executor once per process,
  // however many opens follow.
  static const bool registered = [] {
    vm::add_emergency_restore(emergency_restore);
    return true;
  }();
  (void)registered;
  // The previous console is released (flushed, restored, break key removed) before it is replaced.
  // A break raised before this open is then dropped.
  release();
  current() = std::make_unique<Console>(std::move(backend));
  active = current().get();
  break_flag.store(false);
  install_break_key();
}

void release() {
  if (!current() || current()->released) return;
  Console& c = *current();
  // Flushes before setting released, because present() does nothing once released is true.
  if (c.touched) flush();
  c.backend->restore();
  c.released = true;
  remove_break_key();
}

bool interactive() { return !state().released && state().backend->interactive(); }
bool unicode_frames() { return state().backend->unicode(); }

int rows() { return state().screen.rows(); }
int cols() { return state().screen.cols(); }

Cell cell(int row, int col) {
  const Screen& screen = state().screen;
  // Outside the screen the answer is a default Cell: a blank in W/N.
  return screen.contains({row, col}) ? screen.at({row, col}) : Cell{};
}

Position cursor() { return state().screen.cursor(); }
void set_cursor(Position at) { changing_screen().set_cursor(at); }

Colour current_colour() { return standard_colour(state()); }

void write_at(Position at, std::string_view text, Colour colour) {
  changing_screen().put_text(at, text, colour);
}

void write_at_cursor(std::string_view text, Colour colour) { changing_screen().put_text_at_cursor(text, colour); }

void show_at_cursor(std::string_view text, Colour colour) { show_text(state(), text, colour); }

void show_at_cursor(std::string_view text) {
  Console* c = active;
  // The common path reads the cached colour without touching settings text. It falls back when no
  // console is open or any setting changed since the last parse.
  if (c == nullptr || c->colour_parsed_at != settings::change_count()) [[unlikely]] return show_at_cursor_in_new_colour(text);
  show_text(*c, text, c->colour);
}

void show_cursor_at(Position at) {
  if (active == nullptr) [[unlikely]] return show_cursor_at_on_new_console(at);
  Console& c = *active;
  c.touched = true;
  c.screen.set_cursor(at);
  present(c);
}

void clear(Colour colour) {
  Screen& screen = changing_screen();
  screen.fill({0, 0, screen.rows() - 1, screen.cols() - 1}, {U' ', colour});
}

void scroll(Position top_left, Position bottom_right, int rows, int cols, Colour colour) {
  changing_screen().scroll({top_left.row, top_left.col, bottom_right.row, bottom_right.col}, rows, cols, colour);
}

void line_out(std::string_view text) {
  // While CONSOLE is off, nothing changes, beeps or flushes.
  if (!settings::logical(settings::kConsole)) return;
  const Colour colour = current_colour();
  // line_out() returns how many BEL characters it met; the backend beeps once for each.
  const int bells = changing_screen().line_out(decode_text(text), colour);
  for (int i = 0; i < bells; ++i) state().backend->beep();
  flush();
}

void flush() { present(state()); }

Region save_region(Position top_left, Position bottom_right) {
  const Screen& screen = state().screen;
  Region region;
  // Clamped to the screen. On 25 × 80, (-2, 5) to (30, 90) gives origin (0, 5), bottom 24, right
  // 79, so a region of 25 × 75 cells.
  region.origin = {std::max(top_left.row, 0), std::max(top_left.col, 0)};
  const int bottom = std::min(bottom_right.row, screen.rows() - 1);
  const int right = std::min(bottom_right.col, screen.cols() - 1);
  region.rows = std::max(bottom - region.origin.row + 1, 0);
  region.cols = std::max(right - region.origin.col + 1, 0);
  // An empty side zeroes both sides, so rows × cols always equals the number of cells saved.
  if (region.rows == 0 || region.cols == 0) region.rows = region.cols = 0;
  region.cells.reserve(static_cast<std::size_t>(region.rows) * static_cast<std::size_t>(region.cols));
  for (int row = 0; row < region.rows; ++row) {
    for (int col = 0; col < region.cols; ++col) {
      region.cells.push_back(screen.at({region.origin.row + row, region.origin.col + col}));
    }
  }
  return region;
}

void restore_region(const Region& region) {
  // A region whose cell count does not equal rows × cols is ignored. Rows are put back one slice
  // at a time, without a flush.
  if (region.cells.size() != static_cast<std::size_t>(region.rows) * static_cast<std::size_t>(region.cols)) return;
  Screen& screen = changing_screen();
  for (int row = 0; row < region.rows; ++row) {
    screen.put_cells({region.origin.row + row, region.origin.col},
                     std::span(region.cells).subspan(static_cast<std::size_t>(row) * static_cast<std::size_t>(region.cols),
                                                     static_cast<std::size_t>(region.cols)));
  }
}

void install_keyboard_look() { vm::set_instruction_poll(keyboard_look); }

void keyboard_look() {
  Console& c = state();
  const bool cancel = settings::logical(settings::kCancel);
  const bool debug = settings::logical(settings::kDebug);
  const std::int64_t typeahead = settings::numeric(settings::kTypeahead);
  // When released, when both CANCEL and DEBUG are off, or when TYPEAHEAD is 0, the look takes
  // nothing, and a pending break stays set.
  if (c.released || !(cancel || debug) || typeahead == 0) return;
  // The flag is consumed even when only DEBUG is on; it leads to user_break() only with CANCEL on.
  if (break_flag.exchange(false) && cancel) return user_break(c);
  const std::optional<KeyEvent> event = c.backend->poll();
  if (!event || event->key == Key::EndOfInput) return;
  if (cancel && event->is_alt_letter('c')) return user_break(c);
  if (debug && event->is_alt_letter('d')) {
    c.debugger_request = true;
  } else if (static_cast<std::int64_t>(c.typeahead.size()) < typeahead) {
    c.typeahead.push_back(*event);
  }
}

std::optional<KeyEvent> poll_event() {
  Console& c = state();
  if (c.released) return std::nullopt;
  // Reads the backend directly, not the typeahead.
  return c.backend->poll();
}

KeyEvent wait_event() {
  Console& c = state();
  if (c.released) return KeyEvent::special(Key::EndOfInput);
  // Presents pending changes first, so the user sees the screen while the call blocks.
  flush();
  return c.backend->wait();
}

bool take_debugger_request() { return std::exchange(state().debugger_request, false); }

void discard_typeahead() {
  Console& c = state();
  c.typeahead.clear();
  // The typeahead is always cleared; the backend's pending input only while the device is held.
  if (!c.released) c.backend->discard_input();
}

std::size_t typeahead_count() { return state().typeahead.size(); }
bool break_pending() { return break_flag.load(); }
void clear_break() { break_flag.store(false); }

}  // namespace quentar::console

// What a console device offers the screen: its size, presentation of changed cells and the cursor,
// and input events. The build picks one platform file (posix_console.cpp, windows_console.cpp)
// that provides the system console and the break key; the off-screen backends are shared.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/console/cell.h"
#include "platform/console/key_event.h"

namespace quentar::console {

class Backend {
 public:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend() = default;

  // Screen size, fixed for the life of the backend.
  virtual int rows() const = 0;
  virtual int cols() const = 0;
  // The device's contents at open, rows × cols cells row by row, when it can be read; nullopt
  // when it cannot, and then the first present() receives every cell.
  virtual std::optional<std::vector<Cell>> initial_cells() { return std::nullopt; }
  // Shows the changed cells, then the cursor (hidden when outside the screen). Reaches the device
  // before it returns; a device that has gone away is ignored.
  virtual void present(std::span<const CellRun> changes, Position cursor) = 0;
  // False for a device that nobody sees: the screen then skips working out its changes.
  virtual bool presents() const { return true; }
  virtual void beep() {}
  // Text reached the device other than through present() (standard error on the terminal): its
  // cursor position and colour are no longer known.
  virtual void outside_output() {}

  // The next pending input event without waiting; nullopt when none is pending.
  virtual std::optional<KeyEvent> poll() = 0;
  // Waits for the next input event; Key::EndOfInput when none can ever arrive.
  virtual KeyEvent wait() = 0;
  // Drops input that has arrived but not been taken.
  virtual void discard_input() {}
  // True when a user can answer (a key can arrive).
  virtual bool interactive() const = 0;
  // True when box-drawing characters can be shown (else frames use ASCII).
  virtual bool unicode() const { return true; }
  // True when descriptor fd writes to this very console (standard error on the terminal).
  virtual bool shares_device_with(int /*fd*/) const { return false; }

  // Gives the device back as the user had it (input mode, colours, wrapping, cursor shown at the
  // last presented cursor). Safe to call more than once; the backend presents nothing afterwards.
  virtual void restore() = 0;
};

// The off-screen screen: nobody sees it, no input ever arrives.
std::unique_ptr<Backend> make_offscreen_backend(int rows, int cols);
// Off-screen, with input taken from a script of events (for tests); interactive while events
// remain, then as off-screen. Its input is never discarded (the script is what arrives later).
std::unique_ptr<Backend> make_scripted_backend(int rows, int cols, std::vector<KeyEvent> script);

// Provided by the platform file of the build.
// The process's own console; nullptr when it has none.
std::unique_ptr<Backend> open_system_console();
// Makes the platform's break requests (signals, console control events) call signal_break().
void install_break_key();
void remove_break_key();
// The line break that begins the user-break message on standard error.
std::string_view break_message_line_break();

// Sets the break flag; async-signal-safe (may be called from any thread or a signal handler).
void signal_break() noexcept;

}  // namespace quentar::console

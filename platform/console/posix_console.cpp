// The POSIX platform file: the controlling terminal as the console, and the break key as signals.
#include "platform/console/posix_console.h"

#include "platform/console/screen.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/key_decoder.h"

namespace quentar::console {
namespace {

std::atomic<std::size_t> write_calls{0};

// Everything that restoring the terminal needs, in plain storage, so that a fatal-signal handler
// and an exit handler can restore it at any moment (async-signal-safe).
struct TerminalRestore {
  std::atomic<bool> armed{false};
  int fd = -1;
  termios saved{};
  std::atomic<bool> cursor_inside{false};  // the last presented cursor lay inside the screen
  std::atomic<int> cursor_row{0};
  std::atomic<int> cursor_col{0};
};
TerminalRestore restore_state;

constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
std::array<struct sigaction, kFatalSignals.size()> previous_fatal{};

// Appends n + 1 in decimal (VT positions count from 1) without the library.
std::size_t append_position(char* out, int n) {
  char digits[12];
  std::size_t count = 0;
  unsigned value = static_cast<unsigned>(n) + 1;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

void write_raw(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    write_calls.fetch_add(1, std::memory_order_relaxed);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a vanished terminal: nothing more to do
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Colours reset, autowrap on, the cursor shown at the screen cursor (no newline), the input mode
// as it was. Async-signal-safe.
void restore_device(int fd, const termios& saved, bool cursor_inside, int row, int col) {
  char out[64];
  std::size_t size = 0;
  auto add = [&](std::string_view text) {
    std::memcpy(out + size, text.data(), text.size());
    size += text.size();
  };
  add("\x1b[0m\x1b[?7h");
  if (cursor_inside) {
    add("\x1b[");
    size += append_position(out + size, row);
    add(";");
    size += append_position(out + size, col);
    add("H");
  }
  add("\x1b[?25h");
  write_raw(fd, out, size);
  tcsetattr(fd, TCSANOW, &saved);
}

// The terminal opened last, restored once by whoever comes first: its backend, the exit handler
// or a fatal signal.
void restore_terminal() {
  if (!restore_state.armed.exchange(false)) return;
  restore_device(restore_state.fd, restore_state.saved, restore_state.cursor_inside.load(),
                 restore_state.cursor_row.load(), restore_state.cursor_col.load());
}

void restore_at_exit() { restore_terminal(); }

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  restore_terminal();
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] == sig) sigaction(sig, &previous_fatal[i], nullptr);
  }
  // A fault raised by the processor repeats on return, now reaching the previous handler; one
  // sent by a process or by abort() is sent again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

// Installed once for the life of the process: a later terminal arms the same restore.
void install_fatal_handlers() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &action, &previous_fatal[i]);
    return std::atexit(restore_at_exit) == 0;
  }();
  (void)installed;
}

// The ANSI colour number (bit 0 red, 1 green, 2 blue) of a colour nibble (bit 0 blue, 2 red).
int ansi_colour(int nibble) { return ((nibble & 4) >> 2) | (nibble & 2) | ((nibble & 1) << 2); }

// The glyphs that code page 437 shows for control characters, so that a stored CR, LF, BEL or BS
// appears as a character and never acts on the terminal.
constexpr std::array<char32_t, 32> kControlGlyphs{
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼'};

void append_number(std::string& out, int n) { out += std::to_string(n); }

class TerminalBackend final : public Backend {
 public:
  TerminalBackend(int fd, bool owns_fd, bool controlling, const termios& saved, int rows, int cols)
      : fd_(fd), owns_fd_(owns_fd), controlling_(controlling), saved_(saved), rows_(rows), cols_(cols),
        utf8_(locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))) {
    restore_state.armed.store(false);
    restore_state.fd = fd;
    restore_state.saved = saved;
    restore_state.cursor_inside.store(false);
    restore_state.armed.store(true);
    install_fatal_handlers();

    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &raw);
    send("\x1b[0m\x1b[?7l");  // known colours, autowrap off while running
  }
  ~TerminalBackend() override { restore(); }

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }

  void present(std::span<const CellRun> changes, Position cursor) override {
    if (restored_) return;
    out_.clear();
    for (const CellRun& run : changes) {
      for (std::size_t i = 0; i < run.cells.size(); ++i) {
        const Position at{run.row, run.col + static_cast<int>(i)};
        if (!at_known_ || at_ != at) move_to(at);
        set_colour(run.cells[i].colour);
        append_glyph(run.cells[i].ch);
        // With autowrap off the terminal cursor stays on the last column after writing there.
        at_ = {at.row, at.col + 1};
        at_known_ = at_.col < cols_;
      }
    }
    const bool inside = cursor.row >= 0 && cursor.row < rows_ && cursor.col >= 0 && cursor.col < cols_;
    if (inside) {
      if (!at_known_ || at_ != cursor) move_to(cursor);
      if (cursor_shown_ != 1) out_ += "\x1b[?25h";
      cursor_shown_ = 1;
    } else if (cursor_shown_ != 0) {
      out_ += "\x1b[?25l";
      cursor_shown_ = 0;
    }
    send(out_);
    if (inside) last_cursor_ = cursor;
    last_cursor_inside_ = inside;
    if (restore_state.fd == fd_) {
      restore_state.cursor_row.store(cursor.row);
      restore_state.cursor_col.store(cursor.col);
      restore_state.cursor_inside.store(inside);
    }
  }

  void beep() override {
    if (!restored_) send("\a");
  }

  void outside_output() override {
    at_known_ = false;
    colour_ = -1;
  }

  std::optional<KeyEvent> poll() override {
    if (restored_) return KeyEvent::special(Key::EndOfInput);
    take_available();
    if (input_.empty()) {
      if (input_ended_) return KeyEvent::special(Key::EndOfInput);
      return std::nullopt;
    }
    const DecodedKey decoded = decode_key(std::span(input_.data(), input_.size()));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(decoded.used));
    return decoded.event;
  }

  KeyEvent wait() override {
    for (;;) {
      if (input_.empty() && !input_ended_ && !restored_) {
        if (!readable(-1)) continue;
        // The bytes of one key may arrive apart: give an ESC a moment to be followed.
        take_available();
        if (input_.size() == 1 && input_[0] == 0x1B) readable(kEscGraceMs);
      }
      if (std::optional<KeyEvent> event = poll()) return *event;
    }
  }

  void discard_input() override {
    if (restored_) return;
    tcflush(fd_, TCIFLUSH);
    input_.clear();
  }

  bool interactive() const override { return !input_ended_; }
  bool unicode() const override { return utf8_; }

  bool shares_device_with(int fd) const override {
    struct stat mine {}, other {};
    if (fstat(fd_, &mine) == 0 && fstat(fd, &other) == 0 && S_ISCHR(other.st_mode) &&
        mine.st_rdev == other.st_rdev) {
      return true;
    }
    // "/dev/tty" has a device number of its own; a descriptor on the controlling terminal itself
    // is recognised by the terminal's session.
    return controlling_ && isatty(fd) && tcgetsid(fd) != -1;
  }

  void restore() override {
    if (restored_) return;
    restored_ = true;
    if (restore_state.fd == fd_ && restore_state.armed.exchange(false)) {
      restore_state.fd = -1;
    }
    restore_device(fd_, saved_, last_cursor_inside_, last_cursor_.row, last_cursor_.col);
    if (owns_fd_) ::close(fd_);
  }

 private:
  static constexpr int kEscGraceMs = 30;
  static constexpr std::size_t kInputLimit = 4096;

  void send(std::string_view bytes) {
    if (!bytes.empty()) write_raw(fd_, bytes.data(), bytes.size());
  }

  void move_to(Position at) {
    out_ += "\x1b[";
    append_number(out_, at.row + 1);
    out_ += ';';
    append_number(out_, at.col + 1);
    out_ += 'H';
    at_ = at;
    at_known_ = true;
  }

  void set_colour(Colour colour) {
    if (colour == colour_) return;
    const int fg = colour & 0x0F;
    const int bg = colour >> 4;
    out_ += "\x1b[";
    append_number(out_, (fg & 8 ? 90 : 30) + ansi_colour(fg));
    out_ += ';';
    append_number(out_, (bg & 8 ? 100 : 40) + ansi_colour(bg));
    out_ += 'm';
    colour_ = colour;
  }

  void append_glyph(char32_t ch) {
    if (ch < 0x20) ch = kControlGlyphs[ch];
    if (ch == 0x7F) ch = U'⌂';
    // C1 controls, surrogates and non-characters would act on or confuse the terminal.
    if ((ch >= 0x80 && ch < 0xA0) || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) ch = U'?';
    if (!utf8_ && ch >= 0x80) ch = U'?';
    append_utf8(out_, ch);
  }

  // Waits up to timeout_ms (-1: without end) for input or the end of it.
  bool readable(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
  }

  // Reads whatever input is there now, without waiting.
  void take_available() {
    while (!input_ended_ && input_.size() < kInputLimit && readable(0)) {
      unsigned char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        input_.insert(input_.end(), buffer, buffer + n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        input_ended_ = true;  // the terminal is gone (hang-up)
      }
    }
  }

  int fd_;
  bool owns_fd_;
  bool controlling_;  // opened as "/dev/tty"
  termios saved_;
  int rows_, cols_;
  bool utf8_;
  bool restored_ = false;
  std::string out_;
  Position at_;              // where the terminal cursor stands, when at_known_
  bool at_known_ = false;
  int colour_ = -1;          // the attribute the terminal draws in; -1 unknown
  int cursor_shown_ = -1;    // 1 shown, 0 hidden, -1 unknown
  Position last_cursor_;     // the last presented cursor inside the screen
  bool last_cursor_inside_ = false;
  std::vector<unsigned char> input_;
  bool input_ended_ = false;
};

// The break key: SIGINT, SIGTERM and SIGHUP only set the break flag; SIGPIPE is ignored so that a
// vanished terminal does not end the run before the tables are closed.
constexpr std::array kBreakSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::array<struct sigaction, kBreakSignals.size()> previous_break{};
bool break_installed = false;

void on_break_signal(int) { signal_break(); }

}  // namespace

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = nullptr;
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    if (candidate != nullptr && *candidate != '\0') {
      name = candidate;
      break;
    }
  }
  if (name == nullptr) return false;
  std::string lowered;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p != '-' && *p != '_') lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return lowered.find("utf8") != std::string::npos;
}

namespace {

std::unique_ptr<Backend> terminal_backend(int fd, bool owns_fd, bool controlling) {
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
    if (owns_fd) ::close(fd);
    return nullptr;
  }
  winsize size{};
  ioctl(fd, TIOCGWINSZ, &size);
  return std::make_unique<TerminalBackend>(fd, owns_fd, controlling, saved, size.ws_row != 0 ? size.ws_row : 25,
                                           size.ws_col != 0 ? size.ws_col : 80);
}

}  // namespace

std::unique_ptr<Backend> make_terminal_backend(int fd, bool owns_fd) { return terminal_backend(fd, owns_fd, false); }

std::size_t terminal_write_calls() { return write_calls.load(); }

std::unique_ptr<Backend> open_system_console() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return terminal_backend(fd, true, true);
}

void install_break_key() {
  if (break_installed) return;
  struct sigaction action {};
  action.sa_handler = on_break_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < kBreakSignals.size(); ++i) {
    sigaction(kBreakSignals[i], kBreakSignals[i] == SIGPIPE ? &ignore : &action, &previous_break[i]);
  }
  break_installed = true;
}

void remove_break_key() {
  if (!break_installed) return;
  for (std::size_t i = 0; i < kBreakSignals.size(); ++i) sigaction(kBreakSignals[i], &previous_break[i], nullptr);
  break_installed = false;
}

std::string_view break_message_line_break() { return "\n"; }

}  // namespace quentar::console

// The POSIX terminal backend on a pseudo-terminal: the bytes it writes, its input, and the
// terminal settings it gives back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/console/posix_console.h"
#include "platform/vm/unrecoverable.h"
#include "tests/console/console_fixture.h"

namespace quentar::console::testing {
namespace {

// SIGQUIT's default action ends the process with a core dump. The core size limit is set to zero
// first, so the death test leaves no core file.
void quit_without_core() {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::raise(SIGQUIT);
}

constexpr int kRows = 10;
constexpr int kCols = 40;

class TerminalTest : public ConsoleTest {
 protected:
  // Opens a pseudo-terminal sized kRows by kCols and records the slave's settings before the
  // backend changes them. The slave is then handed to the terminal backend for every test.
  void SetUp() override {
    ConsoleTest::SetUp();
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kCols;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    console::open_with(make_terminal_backend(slave_, false));
  }
  void TearDown() override {
    // master_ may already have been closed and set to -1 by a test.
    ConsoleTest::TearDown();
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // Everything the terminal has received since the last call.
  std::string received() {
    // Reads until the master has had nothing for 50 ms, so output written just before is collected
    // without waiting forever.
    std::string bytes;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Waits up to one second until the typed bytes can be read on the slave, so the backend's next
    // poll sees them.
    pollfd p{slave_, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 1000), 0);
  }

  // Compares the local, input and output flags and VMIN with the values saved in SetUp.
  void expect_settings_as_before() {
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag, before_.c_lflag);
    EXPECT_EQ(now.c_iflag, before_.c_iflag);
    EXPECT_EQ(now.c_oflag, before_.c_oflag);
    EXPECT_EQ(now.c_cc[VMIN], before_.c_cc[VMIN]);
  }

  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

TEST_F(TerminalTest, RunsRawWithOutputProcessingKeptAndAutowrapOff) {
  // The terminal runs raw: no line mode, echo, signal keys or extended input, and no XON/XOFF or
  // CR-to-NL. Output processing, including NL to CR NL, is kept. On opening, "\x1b[?7l" is sent,
  // and neither the alternate screen nor mouse tracking is switched on.
  termios now{};
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(now.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(now.c_oflag & (OPOST | ONLCR), static_cast<tcflag_t>(OPOST | ONLCR));
  const std::string opening = received();
  EXPECT_NE(opening.find("\x1b[?7l"), std::string::npos);
  EXPECT_EQ(opening.find("\x1b[?1049h"), std::string::npos);  // never the alternate screen
  EXPECT_EQ(opening.find("\x1b[?1000h"), std::string::npos);  // no mouse tracking
  EXPECT_EQ(console::rows(), kRows);
  EXPECT_EQ(console::cols(), kCols);
}

TEST_F(TerminalTest, TheFirstFlushWritesEveryCellAndTheCursor) {
  received();
  call(ops::scroll);
  // Each row is addressed at its 1-based column 1. The colour is sent only once because every cell
  // shares it. The flush ends by putting the cursor at home and showing it.
  std::string expected;
  for (int row = 1; row <= kRows; ++row) {
    expected += "\x1b[" + std::to_string(row) + ";1H";
    if (row == 1) expected += "\x1b[37;40m";
    expected += std::string(kCols, ' ');
  }
  expected += "\x1b[1;1H\x1b[?25h";
  EXPECT_EQ(received(), expected);
}

TEST_F(TerminalTest, AProgressUpdateWritesOnlyTheChangedCellsAndTheCursor) {
  call(ops::scroll);
  call(ops::devpos, {num(5), num(10)});
  call(ops::devout, {str("lendo..:        1")});
  received();
  // At most two write calls, and only the changed cell goes out. The terminal cursor ends at
  // column 27 after the "2", which is where the screen cursor stands after 17 characters.
  const std::size_t writes = terminal_write_calls();
  call(ops::devpos, {num(5), num(10)});
  call(ops::devout, {str("lendo..:        2")});
  EXPECT_LE(terminal_write_calls() - writes, 2u);
  // The cursor to (5, 10), then the one changed cell, after which the terminal's cursor already
  // stands where the screen cursor does.
  EXPECT_EQ(received(), "\x1b[6;11H\x1b[6;27H2");
}

TEST_F(TerminalTest, TextIsCutAtTheRightEdgeAndTheCursorHiddenOutsideTheScreen) {
  call(ops::scroll);
  received();
  // Column 36 plus 6 characters reaches 42 on a 40-column row, so only "abcd" is sent. The cursor
  // falls off the screen and is hidden. Row kRows (10) lies outside rows 0 to 9.
  call(ops::devpos, {num(2), num(36)});
  call(ops::devout, {str("abcdef")});
  const std::string cut = received();
  EXPECT_NE(cut.find("abcd"), std::string::npos);
  EXPECT_EQ(cut.find('e'), std::string::npos);
  EXPECT_NE(cut.find("\x1b[?25l"), std::string::npos);  // cursor at (2, 42)
  call(ops::devpos, {num(kRows), num(0)});
  call(ops::devout, {str("zzz")});
  EXPECT_EQ(received(), "");  // a row outside receives nothing; the cursor stays hidden
  call(ops::setpos, {num(1), num(1)});
  // Back on the screen, the cursor is moved with 1-based coordinates and shown again.
  EXPECT_EQ(received(), "\x1b[2;2H\x1b[?25h");
}

TEST_F(TerminalTest, ColoursAreExplicitAndControlCharactersNeverActOnTheTerminal) {
  // Every colour change sends foreground and background together. Control characters go out as the
  // printable symbols listed, so they never move the terminal's cursor.
  call(ops::scroll);
  received();
  call(ops::devpos, {num(0), num(0)});
  call(ops::devout, {str("x"), str("W+/R")});
  EXPECT_EQ(received(), "\x1b[97;41mx");  // the terminal's cursor already stands at (0, 0)
  call(ops::devout, {str("y"), str("W+/B")});
  EXPECT_EQ(received(), "\x1b[97;44my");
  call(ops::devout, {str("\r\n\a\b")});
  EXPECT_EQ(received(), "\x1b[37;40m♪◙•◘");
}

TEST_F(TerminalTest, ReleaseLeavesTheCursorAtTheScreenCursorAndRestoresTheSettings) {
  // release resets the attributes, turns autowrap back on, puts the cursor at the screen cursor
  // ((3, 4) becomes "4;5") and shows it. It then restores the saved termios.
  call(ops::setpos, {num(3), num(4)});
  received();
  console::release();
  EXPECT_EQ(received(), "\x1b[0m\x1b[?7h\x1b[4;5H\x1b[?25h");
  expect_settings_as_before();
}

TEST_F(TerminalTest, ReleaseAfterNothingWasShownLeavesTheTerminalAsItWas) {
  received();
  console::release();
  // When nothing was drawn there is no cursor position to send, so only the reset, autowrap and
  // show sequences go out.
  EXPECT_EQ(received(), "\x1b[0m\x1b[?7h\x1b[?25h");
  expect_settings_as_before();
}

TEST_F(TerminalTest, AnUnrecoverableErrorRestoresTheTerminal) {
  call(ops::setpos, {num(2), num(0)});
  // EXPECT_EXIT runs the call in a child process that shares the pseudo-terminal. The settings can
  // only match the saved ones afterwards if the child put them back before exiting with code 1.
  EXPECT_EXIT(vm::unrecoverable(9999, "test", false), ::testing::ExitedWithCode(1), "Unrecoverable error 9999");
  expect_settings_as_before();
}

TEST_F(TerminalTest, AFatalSignalRestoresTheTerminal) {
  call(ops::setpos, {num(2), num(0)});
  // As with the unrecoverable error, the child killed by SIGQUIT must put back the terminal
  // settings on the way down.
  EXPECT_EXIT(quit_without_core(), ::testing::KilledBySignal(SIGQUIT), "");
  expect_settings_as_before();
}

TEST_F(TerminalTest, KeysArriveDecodedAndTheEndOfInputIsReported) {
  // Bytes typed on the master arrive decoded on the slave, one event per call. discard_typeahead
  // also drops bytes still waiting on the terminal, so the typed q is gone. Once the master is
  // closed, poll and wait both report EndOfInput and the console stops being interactive.
  EXPECT_TRUE(console::interactive());
  EXPECT_EQ(console::poll_event(), std::nullopt);
  type("\x1b" "c");
  EXPECT_EQ(console::poll_event(), KeyEvent::character(U'c', true));
  type("\x1b");
  EXPECT_EQ(console::poll_event(), KeyEvent::special(Key::Esc));
  type("\x1b[B\x03");
  EXPECT_EQ(console::wait_event(), KeyEvent::special(Key::Down));
  EXPECT_EQ(console::wait_event(), KeyEvent::character(0x03));
  type("q");
  console::discard_typeahead();
  EXPECT_EQ(console::poll_event(), std::nullopt);

  close(master_);  // the terminal goes away
  master_ = -1;
  EXPECT_EQ(console::poll_event(), KeyEvent::special(Key::EndOfInput));
  EXPECT_EQ(console::wait_event(), KeyEvent::special(Key::EndOfInput));
  EXPECT_FALSE(console::interactive());
  // devout must not fail now that the master is gone.
  call(ops::devout, {str("ignored")});  // writes to a vanished terminal are ignored
}

// With standard error on the terminal, the message starts on the row below the cursor and the
// cursor ends at column 0 of the row after it; the screen holds what the terminal shows.
TEST_F(TerminalTest, TheUserBreakMessageMovesTheScreenCursorBelowIt) {
  // Standard error is pointed at the slave, so the break message reaches the terminal. It is
  // restored at the end.
  const int saved_stderr = dup(STDERR_FILENO);
  ASSERT_GE(dup2(slave_, STDERR_FILENO), 0);
  call(ops::scroll);
  console::write_at({9, 0}, "bottom", kWhiteOnBlack);
  vm::OperationFrame frame("MAIN");

  // From (3, 2) the message goes on row 4 and the cursor ends at (5, 0). From the last row, (9,
  // 7), the terminal scrolls up two rows and the screen follows: "bottom" moves from row 9 to 7
  // and the first message from row 4 to 2.
  call(ops::setpos, {num(3), num(2)});
  console::signal_break();
  console::keyboard_look();
  EXPECT_EQ(console::cursor(), (Position{5, 0}));
  EXPECT_EQ(row_text(4, 0, 22), "Cancelled at: MAIN (0)");

  call(ops::setpos, {num(9), num(7)});
  console::signal_break();
  console::keyboard_look();
  EXPECT_EQ(console::cursor(), (Position{9, 0}));  // the terminal scrolled up two rows
  EXPECT_EQ(row_text(8, 0, 22), "Cancelled at: MAIN (0)");
  EXPECT_EQ(row_text(7, 0, 6), "bottom");
  EXPECT_EQ(row_text(2, 0, 22), "Cancelled at: MAIN (0)");

  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
}

TEST(LocaleTest, UnicodeFramesNeedAUtf8Locale) {
  // The first argument is LC_ALL, per the comment below. A null or empty value passes on to the
  // next argument, and the first one that is set decides. Both "UTF-8" and "utf8" count. An
  // ISO-8859-1 locale or all three unset give false.
  EXPECT_TRUE(locale_is_utf8(nullptr, nullptr, "C.UTF-8"));
  EXPECT_TRUE(locale_is_utf8("", "pt_BR.utf8", "C"));
  EXPECT_TRUE(locale_is_utf8("en_US.UTF-8", "C", "C"));
  EXPECT_FALSE(locale_is_utf8("C", "en_US.UTF-8", nullptr));  // LC_ALL comes first
  EXPECT_FALSE(locale_is_utf8(nullptr, nullptr, "pt_BR.ISO-8859-1"));
  EXPECT_FALSE(locale_is_utf8(nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace quentar::console::testing

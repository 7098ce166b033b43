// The Windows console backend in-process, on the console of the process (built for Windows and
// run under wine on a terminal by test_windows). The test opens "CONOUT$" and "CONIN$" itself to
// look at the console and to put input events into it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/windows_console.h"
#include "platform/settings/settings.h"

namespace quentar::console {
namespace {

// Opens a console device by its reserved name, shared for reading and writing, so the test works
// on the same console as the backend. It returns INVALID_HANDLE_VALUE on failure, which SetUp
// asserts against.
HANDLE open_device(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// SMALL_RECT has no equality operator, so the rectangles are compared field by field.
bool same(const SMALL_RECT& a, const SMALL_RECT& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Formats a rectangle as left,top-right,bottom, e.g. 0,0-79,23, for failure messages.
std::string describe(const SMALL_RECT& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "-" + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

// Builds one key record with a repeat count of one; state holds the control-key flags such as
// LEFT_ALT_PRESSED or SHIFT_PRESSED.
INPUT_RECORD key(bool down, WORD vk, wchar_t ch, DWORD state = 0) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = vk;
  record.Event.KeyEvent.uChar.UnicodeChar = ch;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

// A left-button press at cell 0,0 with no key flags.
INPUT_RECORD mouse_click() {
  INPUT_RECORD record{};
  record.EventType = MOUSE_EVENT;
  record.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
  return record;
}

// A focus-gained record, which the backend reports as no event.
INPUT_RECORD focus() {
  INPUT_RECORD record{};
  record.EventType = FOCUS_EVENT;
  record.Event.FocusEvent.bSetFocus = TRUE;
  return record;
}

// Each test starts from default settings, an empty input queue and a saved copy of the console's
// buffer and window. TearDown releases the backend, clears the break flag and puts the saved sizes
// back, so one test's resizing does not carry into the next.
class ConsoleBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_defaults(true);
    out_ = open_device(L"CONOUT$");
    in_ = open_device(L"CONIN$");
    ASSERT_NE(out_, INVALID_HANDLE_VALUE);
    ASSERT_NE(in_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(out_, &original_));
    ::FlushConsoleInputBuffer(in_);
  }

  void TearDown() override {
    release();
    clear_break();
    // Undoes both the tests' own resizing and whatever the backend changed.
    resize(original_.dwSize.X, original_.dwSize.Y, original_.srWindow);
    ::CloseHandle(out_);
    ::CloseHandle(in_);
  }

  CONSOLE_SCREEN_BUFFER_INFO info() const {
    CONSOLE_SCREEN_BUFFER_INFO now{};
    ::GetConsoleScreenBufferInfo(out_, &now);
    return now;
  }

  // The buffer to cols x rows and the window to window; the window fits the buffer at every step.
  void resize(SHORT cols, SHORT rows, SMALL_RECT window) const {
    // The console rejects a buffer smaller than the current window, so the window first shrinks to
    // one cell. That call's result is ignored because it may fail when nothing needs to shrink.
    const SMALL_RECT small{0, 0, 0, 0};
    ::SetConsoleWindowInfo(out_, TRUE, &small);
    ASSERT_TRUE(::SetConsoleScreenBufferSize(out_, {cols, rows}));
    // The window must lie inside the new buffer, e.g. 0,0-79,23 inside a 90x40 buffer.
    ASSERT_TRUE(::SetConsoleWindowInfo(out_, TRUE, &window)) << describe(window);
  }

  // Writes text and its attribute straight to the console, around the backend, to set up cells the
  // backend should pick up or must leave alone.
  void put(int row, int col, const std::wstring& text, WORD attribute) const {
    DWORD done = 0;
    const COORD at{static_cast<SHORT>(col), static_cast<SHORT>(row)};
    ::WriteConsoleOutputCharacterW(out_, text.data(), static_cast<DWORD>(text.size()), at, &done);
    ::FillConsoleOutputAttribute(out_, attribute, static_cast<DWORD>(text.size()), at, &done);
  }

  // The string is cut to the count actually read, so a read running past the buffer's end comes
  // back short.
  std::wstring text_at(int row, int col, int length) const {
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    DWORD done = 0;
    ::ReadConsoleOutputCharacterW(out_, text.data(), static_cast<DWORD>(length),
                                  {static_cast<SHORT>(col), static_cast<SHORT>(row)}, &done);
    text.resize(done);
    return text;
  }

  // Stays 0 if the read fails.
  WORD attribute_at(int row, int col) const {
    WORD attribute = 0;
    DWORD done = 0;
    ::ReadConsoleOutputAttribute(out_, &attribute, 1, {static_cast<SHORT>(col), static_cast<SHORT>(row)}, &done);
    return attribute;
  }

  // Queues the records in CONIN$ as if they had been typed and asserts that every one was
  // accepted.
  void inject(const std::vector<INPUT_RECORD>& records) const {
    DWORD done = 0;
    ASSERT_TRUE(::WriteConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &done));
    ASSERT_EQ(done, records.size());
  }

  DWORD input_mode() const {
    DWORD mode = 0;
    ::GetConsoleMode(in_, &mode);
    return mode;
  }

  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE in_ = INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO original_{};
};

// The screen spans the whole 90x40 buffer, not the 80x24 window, and takes over its cells. "below"
// at row 30 fills columns 3 to 7, while column 8 is a blank with the default 0x07.
TEST_F(ConsoleBackend, TheScreenIsTheWholeBufferAndStartsAsTheConsoleShowedIt) {
  resize(90, 40, {0, 0, 79, 23});
  put(30, 3, L"below", 0x1E);  // below the visible window
  open();
  EXPECT_EQ(rows(), 40);
  EXPECT_EQ(cols(), 90);
  EXPECT_EQ(cell(30, 3), (Cell{U'b', 0x1E}));
  EXPECT_EQ(cell(30, 7), (Cell{U'w', 0x1E}));
  EXPECT_EQ(cell(30, 8), (Cell{U' ', 0x07}));
}

TEST_F(ConsoleBackend, AtStartTheWindowTakesTheBuffersTopLeftKeepingItsRightAndBottomEdges) {
  struct Case {
    const char* what;
    SMALL_RECT window;
    SMALL_RECT expected;
  };
  // Only the top edge moves to row 0, so the window grows. For example, 0,12-79,21 with 10 rows
  // becomes 0,0-79,21 with 22 rows.
  const Case cases[] = {
      {"at the top-left already", {0, 0, 79, 23}, {0, 0, 79, 23}},
      {"10 rows from row 12", {0, 12, 79, 21}, {0, 0, 79, 21}},
      {"24 rows from row 30", {0, 30, 79, 53}, {0, 0, 79, 53}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resize(80, 60, c.window);
    open();
    EXPECT_TRUE(same(info().srWindow, c.expected)) << describe(info().srWindow);
    // Released each round so that the next open starts from that case's window.
    release();
  }
}

TEST_F(ConsoleBackend, ReleaseGivesBackTheStartSizesAndLeavesContentsCursorAndInputMode) {
  // The 20-row window from row 4 grows to 0,0-79,23 at open. Release still gives back the 80x30
  // buffer and a 20-row window, placed at the top as 0,0-79,19.
  resize(80, 30, {0, 4, 79, 23});
  open();
  // The backend sets the input mode to mouse input alone, and the same mode is still there after
  // release.
  EXPECT_EQ(input_mode(), static_cast<DWORD>(ENABLE_MOUSE_INPUT));
  write_at({3, 5}, "kept", 0x4F);
  set_cursor({3, 9});
  flush();
  // The user changes the console while the program runs.
  resize(100, 60, {10, 30, 89, 53});
  release();
  const CONSOLE_SCREEN_BUFFER_INFO after = info();
  EXPECT_EQ(after.dwSize.X, 80);
  EXPECT_EQ(after.dwSize.Y, 30);
  EXPECT_TRUE(same(after.srWindow, {0, 0, 79, 19})) << describe(after.srWindow);
  EXPECT_EQ(text_at(3, 5, 4), L"kept");
  EXPECT_EQ(attribute_at(3, 5), 0x4F);
  EXPECT_EQ(after.dwCursorPosition.X, 9);
  EXPECT_EQ(after.dwCursorPosition.Y, 3);
  EXPECT_EQ(input_mode(), static_cast<DWORD>(ENABLE_MOUSE_INPUT));
}

TEST_F(ConsoleBackend, AFlushWritesOnlyTheChangedCellsAndPlacesOrHidesTheCursor) {
  // Junk outside anything the backend writes; after clear, the first flush must overwrite it with
  // blanks.
  put(10, 0, L"junk", 0x07);
  open();
  clear(0x07);
  write_at({2, 0}, "abc", 0x07);
  flush();
  EXPECT_EQ(text_at(10, 0, 4), L"    ");
  // A cell that the screen has not changed since the last flush is not written again.
  put(5, 0, L"Z", 0x07);
  // Two UTF-8 bytes for one character, replacing b in the middle of abc with a new attribute.
  write_at({2, 1}, "\xC3\xA9", 0x1F);  // é
  set_cursor({4, 6});
  flush();
  EXPECT_EQ(text_at(2, 0, 3), L"a\u00E9c");
  EXPECT_EQ(attribute_at(2, 1), 0x1F);
  // Row 5 has not changed on the backend's screen since the last flush, so the Z written directly
  // to the console survives.
  EXPECT_EQ(text_at(5, 0, 1), L"Z");
  EXPECT_EQ(info().dwCursorPosition.X, 6);
  EXPECT_EQ(info().dwCursorPosition.Y, 4);
  CONSOLE_CURSOR_INFO cursor{};
  ::GetConsoleCursorInfo(out_, &cursor);
  EXPECT_TRUE(cursor.bVisible);

  // Stored control characters are shown as characters, never acted on.
  write_at({6, 0}, "\a\r\n", 0x07);
  // A negative row hides the cursor at the next flush.
  set_cursor({-1, 0});
  flush();
  // The bell, carriage return and line feed show as the console glyphs U+2022, U+266A and U+25D9.
  EXPECT_EQ(text_at(6, 0, 3), L"\u2022\u266A\u25D9");
  ::GetConsoleCursorInfo(out_, &cursor);
  EXPECT_FALSE(cursor.bVisible);
  // Release makes the cursor visible again.
  release();
  ::GetConsoleCursorInfo(out_, &cursor);
  EXPECT_TRUE(cursor.bVisible);
}

TEST_F(ConsoleBackend, EachLookTakesOneConsoleEvent) {
  struct Case {
    const char* what;
    std::vector<INPUT_RECORD> records;
    std::vector<std::optional<KeyEvent>> events;  // what each poll gives
  };
  // Each poll takes one record. A record with nothing to report, such as a lone Alt press, a key
  // release, focus or the first half of a surrogate pair, gives none. The final none in each case
  // checks that the queue was emptied.
  const std::optional<KeyEvent> none;
  const Case cases[] = {
      {"Alt+C: the Alt key, then C with Alt held",
       {key(true, VK_MENU, 0, LEFT_ALT_PRESSED), key(true, 'C', L'c', LEFT_ALT_PRESSED),
        key(false, 'C', L'c', LEFT_ALT_PRESSED), key(false, VK_MENU, 0)},
       {none, KeyEvent::character(U'c', true), none, none, none}},
      {"right Alt and a capital D", {key(true, 'D', L'D', RIGHT_ALT_PRESSED | SHIFT_PRESSED)},
       {KeyEvent::character(U'd', true), none}},
      {"Ctrl+C is a key", {key(true, 'C', 3, LEFT_CTRL_PRESSED)}, {KeyEvent::character(3), none}},
      {"keys of the alert box and the debugger",
       {key(true, VK_RETURN, L'\r'), key(true, VK_ESCAPE, 0x1B), key(true, VK_TAB, L'\t', SHIFT_PRESSED),
        key(true, VK_TAB, L'\t'), key(true, VK_LEFT, 0), key(true, VK_F5, 0), key(true, VK_F12, 0),
        key(true, VK_SPACE, L' '), key(true, VK_BACK, 8), key(true, VK_NEXT, 0)},
       {KeyEvent::special(Key::Enter), KeyEvent::special(Key::Esc), KeyEvent::special(Key::ShiftTab),
        KeyEvent::special(Key::Tab), KeyEvent::special(Key::Left), KeyEvent::special(Key::F5),
        KeyEvent::special(Key::F12), KeyEvent::special(Key::Space), KeyEvent::special(Key::Backspace),
        KeyEvent::special(Key::PageDown), none}},
      {"characters, one beyond 16 bits in two halves",
       {key(true, 'Q', L'q'), key(true, 0, L'\u00E9'), key(true, 0, 0xD83D), key(true, 0, 0xDE00)},
       {KeyEvent::character(U'q'), KeyEvent::character(U'\u00E9'), none, KeyEvent::character(U'\U0001F600'), none}},
      {"a mouse event is an event of its own; focus is none", {mouse_click(), focus()},
       {KeyEvent::special(Key::Other), none, none}},
  };
  // Opened once, and the cases share the input queue, which is why each case must drain what it
  // queued.
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inject(c.records);
    for (std::size_t i = 0; i < c.events.size(); ++i) EXPECT_EQ(poll_event(), c.events[i]) << "poll " << i;
  }
}

TEST_F(ConsoleBackend, KeyboardLooksRaiseTheDebuggerRequestAndBufferOtherKeys) {
  open();
  // The first look takes only the Alt press, and the second look takes d with Alt held.
  inject({key(true, VK_MENU, 0, LEFT_ALT_PRESSED), key(true, 'D', L'd', LEFT_ALT_PRESSED)});
  keyboard_look();
  EXPECT_FALSE(take_debugger_request());  // the first look took the Alt key alone
  keyboard_look();
  EXPECT_TRUE(take_debugger_request());
  // Ctrl+C is kept as typeahead and does not become a break.
  inject({key(true, 'C', 3, LEFT_CTRL_PRESSED)});
  keyboard_look();
  EXPECT_EQ(typeahead_count(), 1u);
  EXPECT_FALSE(break_pending());

  inject({key(true, 'X', L'x')});
  // Discarding also empties records still queued in the console, so the poll after it finds
  // nothing.
  discard_typeahead();
  EXPECT_EQ(typeahead_count(), 0u);
  EXPECT_EQ(poll_event(), std::nullopt);

  // wait_event skips the key release and the focus record and returns the first key press.
  inject({key(false, 'X', L'x'), focus(), key(true, 'Q', L'q')});
  EXPECT_EQ(wait_event(), KeyEvent::character(U'q'));
}

TEST_F(ConsoleBackend, TheControlHandlerSetsTheBreakFlagAndHoldsCloseRequestsUntilRelease) {
  open();
  clear_break();
  // The handler claims Ctrl+C but leaves the break flag alone.
  EXPECT_TRUE(handle_control_event(CTRL_C_EVENT, 0));
  EXPECT_FALSE(break_pending());  // Ctrl+C arrives as a key
  EXPECT_TRUE(handle_control_event(CTRL_BREAK_EVENT, 0));
  EXPECT_TRUE(break_pending());
  // Returning false leaves an unknown event code to the next handler in the chain.
  EXPECT_FALSE(handle_control_event(0x7F, 0));
  release();

  // For close, logoff and shutdown, the handler runs on its own thread, as the system calls it. It
  // sets the break flag and then blocks until release or until its bound of 20000 runs out.
  // Returning within 5 seconds of release shows that release is what wakes it.
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    open();
    clear_break();
    std::atomic<bool> returned{false};
    bool handled = false;
    std::thread system_thread([&] {
      handled = handle_control_event(event, 20000);
      returned = true;
    });
    // Gives the handler time to set the flag and start waiting before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(break_pending());
    EXPECT_FALSE(returned);  // the shut-down has not released the console yet
    const auto released_at = std::chrono::steady_clock::now();
    release();
    system_thread.join();
    EXPECT_TRUE(handled);
    EXPECT_LT(std::chrono::steady_clock::now() - released_at, std::chrono::seconds(5));
  }

  // A shut-down that never comes: the handler gives up after its bound.
  open();
  const auto start = std::chrono::steady_clock::now();
  // With no release, the call still returns true once its bound of about 300 ms has passed. The
  // range of 250 ms to 5 s allows for timer slack.
  EXPECT_TRUE(handle_control_event(CTRL_CLOSE_EVENT, 300));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quentar::console

// The keyboard look, the break flag and the user break, on the scripted console.
#include <csignal>

#include "platform/console/backend.h"
#include "platform/vm/error.h"
#include "tests/console/console_fixture.h"

namespace quentar::console::testing {
namespace {

// Alt+c and Alt+d are the two events a look acts on, depending on CANCEL and DEBUG in the cases
// below; every other event is buffered.
constexpr KeyEvent kAltC = KeyEvent::character(U'c', true);
constexpr KeyEvent kAltD = KeyEvent::character(U'd', true);

class KeyboardTest : public ConsoleTest {};

TEST_F(KeyboardTest, AltCEndsTheRunWithTheCallChainOnStandardError) {
  // The scripted console hands out its listed events in order. An uppercase Alt+C is used here to
  // show that the break key matches either case.
  console::open_scripted(25, 80, {KeyEvent::character(U'C', true)});
  // The frames nest MAIN and then INNER. The message lists them from the innermost outward, each
  // followed by "(0)".
  vm::OperationFrame outer("MAIN");
  vm::OperationFrame inner("INNER");
  ::testing::internal::CaptureStderr();
  console::keyboard_look();
  // The message starts on a new line. The run is ended through the quit request and not through an
  // error, so error_level stays 0.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\nCancelled at: INNER (0)\nMAIN (0)\n");
  EXPECT_TRUE(vm::quit_requested());
  EXPECT_EQ(vm::error_level(), 0);
}

// What one look does with one event, by CANCEL and DEBUG.
TEST_F(KeyboardTest, EachLookActsOnOneEventByCancelAndDebug) {
  // kBuffered means the event went into the typeahead buffer for the program to read later instead
  // of being acted on.
  enum Outcome { kBreak, kDebugger, kBuffered };
  const struct {
    KeyEvent event;
    bool cancel, debug;
    Outcome outcome;
  } cases[] = {
      {kAltC, true, true, kBreak},
      {KeyEvent::character(U'C', true), true, false, kBreak},
      {kAltC, false, true, kBuffered},
      {kAltD, true, true, kDebugger},
      {KeyEvent::character(U'D', true), false, true, kDebugger},
      {kAltD, true, false, kBuffered},
      {KeyEvent::character(0x03), true, true, kBuffered},  // Ctrl+C
      {KeyEvent::character(U'c'), true, true, kBuffered},
      {KeyEvent::special(Key::F1, true), true, true, kBuffered},
  };
  // Worked cases: Alt+C with CANCEL off is buffered even with DEBUG on, Alt+D with DEBUG off is
  // buffered, and Ctrl+C (0x03) is buffered even with both on. A break writes to standard error
  // and a debugger request writes nothing.
  for (const auto& c : cases) {
    // The executor is reset so that a quit flag left by an earlier case cannot leak in. Each case
    // then gets a fresh console holding only its own event.
    vm::reset_executor_for_tests();
    console::open_scripted(25, 80, {c.event});
    set(settings::kCancel, vm::Value::logical(c.cancel));
    set(settings::kDebug, vm::Value::logical(c.debug));
    ::testing::internal::CaptureStderr();
    console::keyboard_look();
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    const auto where = ::testing::Message() << "key " << static_cast<int>(c.event.key) << " ch "
                                            << static_cast<int>(c.event.ch) << " cancel " << c.cancel
                                            << " debug " << c.debug;
    EXPECT_EQ(vm::quit_requested(), c.outcome == kBreak) << where;
    EXPECT_EQ(stderr_text.empty(), c.outcome != kBreak) << where;
    EXPECT_EQ(console::take_debugger_request(), c.outcome == kDebugger) << where;
    EXPECT_EQ(console::typeahead_count(), c.outcome == kBuffered ? 1u : 0u) << where;
    // take_debugger_request clears the request, so the second call is false whatever the outcome
    // was.
    EXPECT_FALSE(console::take_debugger_request()) << where;  // consumed
  }
}

// The first look takes only 'x' and buffers it. The Alt+C behind it waits for the second look,
// which ends the run.
TEST_F(KeyboardTest, ALookTakesAtMostOneEvent) {
  console::open_scripted(25, 80, {KeyEvent::character(U'x'), kAltC});
  console::keyboard_look();
  EXPECT_FALSE(vm::quit_requested());
  EXPECT_EQ(console::typeahead_count(), 1u);
  ::testing::internal::CaptureStderr();
  console::keyboard_look();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(vm::quit_requested());
}

// With CANCEL and DEBUG both off, a look reads nothing. With CANCEL back on but TYPEAHEAD at 0, it
// still reads nothing. So the first Alt+C is still the next event that poll_event returns.
TEST_F(KeyboardTest, NoLookWhileCancelAndDebugAreOffOrTypeaheadIsZero) {
  console::open_scripted(25, 80, {kAltC, kAltC});
  set(settings::kCancel, str("OFF"));
  set(settings::kDebug, str("OFF"));
  console::keyboard_look();
  set(settings::kCancel, str("ON"));
  set(settings::kTypeahead, num(0));
  console::keyboard_look();
  EXPECT_FALSE(vm::quit_requested());
  EXPECT_EQ(console::poll_event(), kAltC);  // still pending
}

// Four looks each meet a 'k', but the buffer count stops at TYPEAHEAD = 2. discard_typeahead then
// empties it.
TEST_F(KeyboardTest, TheKeyboardBufferIsBoundedByTypeaheadAndDiscardable) {
  console::open_scripted(25, 80, std::vector<KeyEvent>(4, KeyEvent::character(U'k')));
  set(settings::kTypeahead, num(2));
  for (int i = 0; i < 4; ++i) console::keyboard_look();
  EXPECT_EQ(console::typeahead_count(), 2u);
  console::discard_typeahead();
  EXPECT_EQ(console::typeahead_count(), 0u);
}

TEST_F(KeyboardTest, BreakSignalsSetTheFlagThatTheNextLookActsOn) {
  // For each of the three signals, the handler only marks a break as pending. The next look
  // reports it with an empty call chain, because no OperationFrame exists here, ends the run and
  // clears the flag.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    vm::reset_executor_for_tests();
    console::open_offscreen(25, 80);
    std::raise(sig);
    EXPECT_TRUE(console::break_pending()) << sig;
    EXPECT_FALSE(vm::quit_requested()) << sig;  // the handler only sets the flag
    ::testing::internal::CaptureStderr();
    console::keyboard_look();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\nCancelled at:  (0)\n") << sig;
    EXPECT_TRUE(vm::quit_requested()) << sig;
    EXPECT_FALSE(console::break_pending()) << sig;
  }
  // SIGPIPE's default action would end the process, so this line passes only if the console has
  // left it ignored.
  std::raise(SIGPIPE);  // ignored
}

// signal_break sets the same pending flag that the signals set. With CANCEL off, the look does not
// end the run.
TEST_F(KeyboardTest, ABreakWhileCancelIsOffDoesNotStopTheRun) {
  console::open_offscreen(25, 80);
  set(settings::kCancel, str("OFF"));
  console::signal_break();
  console::keyboard_look();
  EXPECT_FALSE(vm::quit_requested());
}

// The off-screen console has no input. poll_event returns nothing, and wait_event returns
// EndOfInput instead of blocking. A scripted console counts as interactive only while events
// remain; once its one Enter is taken, it answers like the off-screen one.
TEST_F(KeyboardTest, OffScreenNoKeyCanArrive) {
  console::open_offscreen(25, 80);
  EXPECT_FALSE(console::interactive());
  EXPECT_EQ(console::poll_event(), std::nullopt);
  EXPECT_EQ(console::wait_event(), KeyEvent::special(Key::EndOfInput));

  console::open_scripted(25, 80, {KeyEvent::special(Key::Enter)});
  EXPECT_TRUE(console::interactive());
  EXPECT_EQ(console::wait_event(), KeyEvent::special(Key::Enter));
  EXPECT_FALSE(console::interactive());  // the script is used up
  EXPECT_EQ(console::wait_event(), KeyEvent::special(Key::EndOfInput));
}

}  // namespace
}  // namespace quentar::console::testing

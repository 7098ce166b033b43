// The whole run-time in this process, on a scripted console: what MAIN announces, the first
// activation with and without "init.cld", and the debugger's screen driven by keys. The run-time
// runs once per process, so every test is one run (ctest runs each test in a process of its own).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/debugger/debugger.h"
#include "platform/debugger/line_maps.h"
#include "platform/runtime/runtime.h"
#include "platform/settings/settings.h"
#include "platform/vm/executor.h"
#include "purge/quentar.h"
#include "tests/process/purge_fixture.h"
#include "tests/support/process.h"

namespace quentar::debugger {
namespace {

using console::Key;
using console::KeyEvent;
using testing::FixtureRecord;
using testing::PurgeFixture;

// Bounds handed to PurgeFixture::after to build the expected tables and to one_live_above to place
// its live record just past them.
constexpr std::uint32_t kK205Bound = 11452;
constexpr std::uint32_t kK206Bound = 39897;

// The first keyboard look (in (_INITLINES)) takes one event into the keyboard buffer: this one.
const KeyEvent kTakenByTheFirstLook = KeyEvent::character(U'z');
const KeyEvent kF5 = KeyEvent::special(Key::F5);
const KeyEvent kF7 = KeyEvent::special(Key::F7);
const KeyEvent kF8 = KeyEvent::special(Key::F8);
const KeyEvent kF9 = KeyEvent::special(Key::F9);
const KeyEvent kEnter = KeyEvent::special(Key::Enter);
const KeyEvent kEsc = KeyEvent::special(Key::Esc);
// Alt+D and Alt+X are characters with the alt flag set, not special keys.
const KeyEvent kAltD = KeyEvent::character(U'd', true);
const KeyEvent kAltX = KeyEvent::character(U'x', true);

// F9 or F7, the characters typed at its prompt and Enter.
std::vector<KeyEvent> at_prompt(KeyEvent key, const std::string& typed) {
  // Each typed character becomes its own character event, so "40" becomes F9, '4', '0', Enter.
  std::vector<KeyEvent> keys{key};
  for (char c : typed) keys.push_back(KeyEvent::character(static_cast<char32_t>(c)));
  keys.push_back(kEnter);
  return keys;
}

// Concatenates the parts in the order given, so key scripts can be assembled from prompts and
// plain keys.
std::vector<KeyEvent> joined(std::initializer_list<std::vector<KeyEvent>> parts) {
  std::vector<KeyEvent> keys;
  for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

PurgeFixture live_table(std::size_t count) {
  // One live record per name r1 to rn, each with a blank flag; the other fixture fields stay the
  // same across the tests.
  PurgeFixture f{0x03, {{"NAME", 'C', 8, 0}}, tablegen::MemoKind::None, 64, {}};
  for (std::size_t n = 1; n <= count; ++n) f.records.push_back({' ', {"r" + std::to_string(n)}});
  return f;
}

// Every record up to the bound already marked, and one live record above it.
PurgeFixture one_live_above(std::uint32_t bound) {
  PurgeFixture f = live_table(0);
  // Marked records fill numbers 1 to bound, so the one live record is number bound + 1.
  for (std::uint32_t n = 1; n <= bound; ++n) f.records.push_back({'*', {"gone"}});
  f.records.push_back({' ', {"kept"}});
  return f;
}

// Reads the console cell by cell, writes '?' for any non-ASCII character and trims trailing
// spaces, so rows compare with short expected strings and empty rows with "".
std::vector<std::string> screen_rows() {
  std::vector<std::string> rows;
  for (int row = 0; row < console::rows(); ++row) {
    std::string text;
    for (int col = 0; col < console::cols(); ++col) {
      const char32_t ch = console::cell(row, col).ch;
      text += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    rows.push_back(text);
  }
  return rows;
}

// What the test saw when the debugger's screen had been drawn at a stop.
struct Stop {
  // The line of the innermost call-stack entry, MAIN's current line at the stop.
  std::uint16_t line;
  std::vector<Breakpoint> breakpoints;
  std::vector<std::string> screen;
  // vm::instructions_executed() at the stop, used to bound how late an Alt+D stop may come.
  std::uint64_t instructions;
  // These two settings show whether MAIN's setting statements had already run when the stop came.
  bool deleted_setting;
  std::int64_t decimals_setting;
};

class DebuggerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static flag, so a second test in the same process is skipped instead of starting the
    // run-time again.
    static bool ran = false;
    if (ran) GTEST_SKIP() << "the run-time runs once per process: run this test alone";
    ran = true;
    saved_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    // The observer fires at every stop once the debugger's screen is drawn, so each Stop holds the
    // debugger's screen rather than the program's.
    set_stop_observer([this] {
      stops_.push_back(Stop{call_stack().back().line, breakpoints(), screen_rows(),
                            vm::instructions_executed(), settings::logical(settings::kDeleted),
                            settings::numeric(settings::kDecimals)});
    });
  }
  void TearDown() override {
    set_stop_observer(nullptr);
    // When SetUp skipped the test, saved_folder_ is still empty and the folder is left as it is.
    if (!saved_folder_.empty()) std::filesystem::current_path(saved_folder_);
  }

  void write_tables(const PurgeFixture& k205, const PurgeFixture& k206) {
    // Kept copies feed expect_purged_as_without_debugger, which compares the written files with
    // after(bound).
    k205_ = k205;
    k206_ = k206;
    k205.before().write(folder_.path(), "k205");
    k206.before().write(folder_.path(), "k206");
  }
  void write_init_cld(const std::string& text) { testing::write_file(folder_ / "init.cld", text); }

  int run(std::vector<KeyEvent> keys) {
    runtime::StartOptions options;
    // The lambda holds its own copy of the keys; the run-time opens the console through it, and
    // the scripted console replays the keys in order.
    options.open_console = [keys] { console::open_scripted(25, 80, keys); };
    return run_with(options);
  }
  int run_offscreen() {
    runtime::StartOptions options;
    // Off-screen the debugger never stops, as the last test checks, so this runs MAIN straight
    // through.
    options.open_console = [] { console::open_offscreen(25, 80); };
    return run_with(options);
  }

  std::vector<std::uint16_t> stop_lines() const {
    std::vector<std::uint16_t> lines;
    for (const Stop& stop : stops_) lines.push_back(stop.line);
    return lines;
  }

  // The tables purged and the screen exactly as a run without any debugger leaves them.
  void expect_purged_as_without_debugger() {
    EXPECT_EQ(testing::read_file(folder_ / "k205.dbf"), k205_.after(kK205Bound).dbf_bytes());
    EXPECT_EQ(testing::read_file(folder_ / "k206.dbf"), k206_.after(kK206Bound).dbf_bytes());
    auto count = [](std::size_t n) {
      const std::string digits = std::to_string(n);
      // The count is right-aligned in 8 columns: for 3 records, 10 spaces, "lendo..: ", 7 spaces,
      // then "3".
      return std::string(10, ' ') + "lendo..: " + std::string(8 - digits.size(), ' ') + digits;
    };
    std::vector<std::string> expected(25);
    expected[10] = std::string(10, ' ') + "Espere, ...";
    // A table with no visible records leaves its count row blank.
    if (k205_.visible() > 0) expected[12] = count(k205_.visible());
    if (k206_.visible() > 0) expected[14] = count(k206_.visible());
    expected[18] = std::string(10, ' ') + "Final ...";
    EXPECT_EQ(screen_rows(), expected);
    // Row 18 holds 10 spaces and the 9 characters of "Final ...", so the cursor stops at column 10
    // + 9 = 19.
    EXPECT_EQ(console::cursor(), (console::Position{18, 19}));
  }

  testing::TempFolder folder_;
  std::vector<Stop> stops_;

 private:
  int run_with(const runtime::StartOptions& options) {
    char name[] = "quentar";
    char* argv[] = {name, nullptr};
    // The run-time sees only a program name, as if started with no arguments.
    return runtime::run(1, argv, options);
  }

  std::filesystem::path saved_folder_;
  PurgeFixture k205_, k206_;
};

// The lines MAIN announces on a run whose every record lies up to the bound, 3 records a table.
std::vector<std::uint16_t> announced_with_three_records_up_to_the_bound() {
  // The 23 lines before the walk; each record of the first table then announces 37, 38, 39, 40, 42
  // and 43, and the loop test ends on 37.
  std::vector<std::uint16_t> lines{5,  8,  9,  10, 11, 12, 13, 15, 17, 19, 20, 22,
                                   24, 25, 26, 27, 28, 30, 32, 33, 34, 35, 36};
  for (int i = 0; i < 3; ++i) lines.insert(lines.end(), {37, 38, 39, 40, 42, 43});
  lines.insert(lines.end(), {37, 45, 46, 47, 49, 50, 51, 52, 53});
  // The second table's walk repeats the same shape on 54 to 60, without 58, before the closing
  // lines.
  for (int i = 0; i < 3; ++i) lines.insert(lines.end(), {54, 55, 56, 57, 59, 60});
  lines.insert(lines.end(), {54, 62, 63, 64, 66});
  return lines;
}

TEST_F(DebuggerRun, MainAnnouncesExactlyTheLinesOfTheLineMapInStatementOrder) {
  write_tables(live_table(3), live_table(3));
  record_lines(true);
  ASSERT_EQ(run_offscreen(), 0);
  record_lines(false);
  EXPECT_EQ(recorded_lines(), announced_with_three_records_up_to_the_bound());

  // Every statement ran: the lines announced are exactly the lines the map marks.
  LineMaps map;
  // The map is built by calling the line-map procedure directly, not taken from the run.
  map.take(vm::call_symbol(purge::symbol_table()[purge::kInitLines], {}));
  std::vector<std::uint16_t> marked;
  for (std::uint16_t line = 0; line < 72; ++line) {
    if (map.valid_stop_line("QUENTAR", line)) marked.push_back(line);
  }
  std::vector<std::uint16_t> announced = recorded_lines();
  std::sort(announced.begin(), announced.end());
  // Sorting and removing repeats turns the announced sequence into a set for comparison with the
  // marked lines.
  announced.erase(std::unique(announced.begin(), announced.end()), announced.end());
  EXPECT_EQ(announced, marked);
  // 23 opening lines, 6 and 8 in the first walk, 6 and 4 in the second: 23 + 6 + 8 + 6 + 4 = 47.
  EXPECT_EQ(marked.size(), 47u);
  expect_purged_as_without_debugger();
}

TEST_F(DebuggerRun, ARecordAboveTheBoundIsWalkedWithoutItsDeleteLine) {
  write_tables(one_live_above(kK205Bound), one_live_above(kK206Bound));
  record_lines(true);
  ASSERT_EQ(run_offscreen(), 0);
  record_lines(false);
  // Each table's single live record lies past its bound, so 40 and 57 never appear and each walk
  // runs once before its closing 37 or 54.
  const std::vector<std::uint16_t> expected{
      5,  8,  9,  10, 11, 12, 13, 15, 17, 19, 20, 22, 24, 25, 26, 27, 28, 30, 32, 33, 34, 35, 36,
      37, 38, 39, 42, 43, 37, 45, 46, 47, 49, 50, 51, 52, 53, 54, 55, 56, 59, 60, 54, 62, 63, 64, 66};
  EXPECT_EQ(recorded_lines(), expected);
  expect_purged_as_without_debugger();
}

TEST_F(DebuggerRun, NoRunAtStartupOpensTheScreenAtLine5BeforeAnySettingOrScreenOutput) {
  write_tables(live_table(3), live_table(3));
  write_init_cld("bp 40\r\n  options\tNoRunAtStartup\r\n");
  // The run stops once, at 5; the first F5 runs on to the end.
  ASSERT_EQ(run({kTakenByTheFirstLook, kF5, kF5, kF5}), 0);
  ASSERT_EQ(stop_lines(), (std::vector<std::uint16_t>{5}));  // the breakpoint line had no effect
  const Stop& stop = stops_[0];
  EXPECT_FALSE(stop.deleted_setting);   // line 9 has not run
  EXPECT_EQ(stop.decimals_setting, 2);  // nor line 24
  EXPECT_EQ(stop.screen[0], " QUENTAR:MAIN line 5");
  // No screen output from MAIN yet, so the stop screen holds only the debugger's rows.
  for (const std::string& row : stop.screen) EXPECT_EQ(row.find("Espere"), std::string::npos) << row;
  expect_purged_as_without_debugger();
}

TEST_F(DebuggerRun, BreakpointLinesAloneInInitCldStopNothing) {
  write_tables(live_table(3), live_table(3));
  write_init_cld("BP 40\nbp QUENTAR 57\nBP 66\n");
  ASSERT_EQ(run({kTakenByTheFirstLook, kF5, kF5, kF5, kF5}), 0);
  EXPECT_TRUE(stops_.empty());
  expect_purged_as_without_debugger();
}

TEST_F(DebuggerRun, BreakpointsAreAcceptedOnlyOnValidStopLinesAndTheRunStopsThere) {
  write_tables(live_table(3), live_table(3));
  write_init_cld("OPTIONS NORUNATSTARTUP\n");
  std::vector<KeyEvent> keys{kTakenByTheFirstLook};
  // 41, 44, 58, 61 and 65 carry no code; 65576 cut to 16 bits would be 40 and would take the
  // breakpoint away again, yet the accepted list keeps 40, so it is refused; "0" and "" are
  // refused too.
  for (const char* line : {"41", "44", "58", "61", "65", "40", "57", "66", "65576", "0", ""}) {
    keys = joined({keys, at_prompt(kF9, line)});
  }
  keys.insert(keys.end(), 9, kF5);
  ASSERT_EQ(run(keys), 0);

  // After the stop at 5, each of the three records of each table stops at 40 and 57, and the run
  // stops once more at 66.
  EXPECT_EQ(stop_lines(), (std::vector<std::uint16_t>{5, 40, 40, 40, 57, 57, 57, 66}));
  ASSERT_GE(stops_.size(), 2u);
  EXPECT_TRUE(stops_[0].breakpoints.empty());
  // Breakpoints are kept in line order, whatever order they were typed in.
  const std::vector<Breakpoint> accepted{{"QUENTAR", 40}, {"QUENTAR", 57}, {"QUENTAR", 66}};
  EXPECT_EQ(stops_[1].breakpoints, accepted);
  const std::vector<std::string>& screen = stops_[1].screen;
  EXPECT_EQ(screen[0], " QUENTAR:MAIN line 40");
  EXPECT_NE(std::find(screen.begin(), screen.end(), "  QUENTAR 40  QUENTAR 57  QUENTAR 66"), screen.end());
  expect_purged_as_without_debugger();  // every stop put the program's screen back
}

TEST_F(DebuggerRun, StepsWalkTheLinesAndARunToLineStopsOnlyOnAValidOne) {
  write_tables(live_table(3), live_table(3));
  write_init_cld("Options NoRunAtStartup");
  // F8 steps from 5 to 8, Enter steps to 9, F7 then runs on to a typed line, and F8 steps from 45
  // to 46.
  ASSERT_EQ(run(joined({{kTakenByTheFirstLook, kF8, kEnter},
                        at_prompt(kF7, "41"),   // refused: the screen stays at line 9
                        at_prompt(kF7, "45"),
                        {kF8, kEsc, kF5}})),
            0);
  EXPECT_EQ(stop_lines(), (std::vector<std::uint16_t>{5, 8, 9, 45, 46}));
  ASSERT_GE(stops_.size(), 2u);
  // From line 8 on the locals carry their announced names.
  const std::vector<std::string>& at8 = stops_[1].screen;
  // Local rows show the name padded to a column and the value as value_text renders it.
  EXPECT_NE(std::find(at8.begin(), at8.end(), "  WI           0"), at8.end());
  EXPECT_NE(std::find(at8.begin(), at8.end(), "  WCHAVE       NIL"), at8.end());
  EXPECT_NE(std::find(at8.begin(), at8.end(), "  QUENTAR:MAIN line 8"), at8.end());  // call stack
  expect_purged_as_without_debugger();
}

TEST_F(DebuggerRun, AltXLeavesTheDebuggerWithEveryBreakpointRemoved) {
  write_tables(live_table(3), live_table(3));
  write_init_cld("OPTIONS NORUNATSTARTUP");
  ASSERT_EQ(run(joined({{kTakenByTheFirstLook}, at_prompt(kF9, "40"), {kAltX, kF5, kF5, kF5}})), 0);
  EXPECT_EQ(stop_lines(), (std::vector<std::uint16_t>{5}));
  EXPECT_TRUE(breakpoints().empty());
  expect_purged_as_without_debugger();
}

TEST_F(DebuggerRun, AltDAtTheFirstLookIsConsumedByTheFirstActivationWithoutAStop) {
  write_tables(live_table(3), live_table(3));
  // The first look takes Alt+D, and the first activation consumes it, so no request is left
  // pending.
  ASSERT_EQ(run({kAltD, kF5, kF5}), 0);
  EXPECT_TRUE(stops_.empty());
  EXPECT_FALSE(console::take_debugger_request());
  expect_purged_as_without_debugger();
}

TEST_F(DebuggerRun, AltDDuringTheWalkStopsAtTheNextLineMainAnnounces) {
  // 10000 records make the first walk long enough that the look after the poll interval finds
  // Alt+D while records up to the bound are still being walked.
  write_tables(live_table(10000), live_table(3));  // the second look comes during the first walk
  ASSERT_EQ(run({kTakenByTheFirstLook, kAltD, kF5}), 0);
  ASSERT_EQ(stops_.size(), 1u);
  const std::uint16_t line = stops_[0].line;
  EXPECT_TRUE(line == 37 || line == 38 || line == 39 || line == 40 || line == 42 || line == 43) << line;
  // The look that found Alt+D ran before instruction 65,537; one line's instructions at most lie
  // between it and the stop.
  EXPECT_GT(stops_[0].instructions, vm::kPollInterval);
  EXPECT_LT(stops_[0].instructions, vm::kPollInterval + 20);
  expect_purged_as_without_debugger();
}

TEST_F(DebuggerRun, OffScreenTheDebuggerNeverStops) {
  write_tables(live_table(3), live_table(3));
  write_init_cld("OPTIONS NORUNATSTARTUP\n");
  // Even with NoRunAtStartup in init.cld, an off-screen run never opens the debugger's screen.
  ASSERT_EQ(run_offscreen(), 0);
  EXPECT_TRUE(stops_.empty());
  expect_purged_as_without_debugger();
}

}  // namespace
}  // namespace quentar::debugger

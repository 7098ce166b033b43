// The program as a process: on a terminal under tmux (the debugger's screen driven by keys) and
// off-screen, each compared with the same run of a build whose hook is never armed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/process/purge_fixture.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace quentar::testing {
namespace {

using tablegen::MemoKind;

// Title, call stack of one entry, two locals: the breakpoint list begins on row 10.
constexpr std::size_t kFirstBreakpointRow = 10;

std::string program(const char* name) { return (build_folder() / name).string(); }

// Waits until a row of the terminal reads text exactly (right-trimmed).
bool wait_for_row(const TmuxTerminal& terminal, std::size_t row, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> screen = terminal.screen();
    if (row < screen.size() && screen[row] == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool shows_row(const TmuxTerminal& terminal, const std::string& text) {
  const std::vector<std::string> screen = terminal.screen();
  return std::find(screen.begin(), screen.end(), text) != screen.end();
}

void write_tables(const std::filesystem::path& folder) {
  mixed_table(11500, MemoKind::None).before().write(folder, "k205");
  mixed_table(39950, MemoKind::Dbt).before().write(folder, "k206");
}

// What a finished run left: exit code, terminal, standard error and the files.
struct Outcome {
  int exit_code = -1;
  std::vector<std::string> screen;
  std::pair<int, int> cursor;
  bool terminal_settings_restored = false;
  std::string err, k205, k206, k206_memo;
};

Outcome finished(const TmuxTerminal& terminal, const TempFolder& folder) {
  Outcome o;
  o.exit_code = terminal.wait_exit();
  o.screen = terminal.screen();
  o.cursor = terminal.cursor();
  o.terminal_settings_restored = terminal.settings_after() == terminal.settings_before();
  o.err = read_file(folder / "stderr.txt");
  o.k205 = read_file(folder / "k205.dbf");
  o.k206 = read_file(folder / "k206.dbf");
  o.k206_memo = read_file(folder / "k206.dbt");
  return o;
}

void expect_same(const Outcome& run, const Outcome& without_hook) {
  EXPECT_EQ(run.exit_code, without_hook.exit_code);
  EXPECT_EQ(run.screen, without_hook.screen);
  EXPECT_EQ(run.cursor, without_hook.cursor);
  EXPECT_TRUE(run.terminal_settings_restored);
  EXPECT_EQ(run.err, without_hook.err);
  EXPECT_TRUE(run.k205 == without_hook.k205) << "k205.dbf differs";
  EXPECT_TRUE(run.k206 == without_hook.k206) << "k206.dbf differs";
  EXPECT_TRUE(run.k206_memo == without_hook.k206_memo) << "k206.dbt differs";
}

// The run of the build without the hook, on the same tables, without "init.cld".
Outcome run_without_hook() {
  TempFolder folder;
  write_tables(folder.path());
  TmuxTerminal terminal(folder.path(), program("tests/debugger/quentar_unhooked") + " 2>stderr.txt");
  return finished(terminal, folder);
}

TEST(DebuggerTerminal, WithoutInitCldTheRunIsTheRunWithoutTheHook) {
  TempFolder folder;
  write_tables(folder.path());
  TmuxTerminal terminal(folder.path(), program("quentar") + " 2>stderr.txt");
  const Outcome run = finished(terminal, folder);
  EXPECT_EQ(run.exit_code, 0);
  expect_same(run, run_without_hook());

  // Off-screen too: standard output and error, exit code and tables.
  TempFolder hooked, unhooked;
  write_tables(hooked.path());
  write_tables(unhooked.path());
  const ProcessResult a = run_process(program("quentar"), hooked.path());
  const ProcessResult b = run_process(program("tests/debugger/quentar_unhooked"), unhooked.path());
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(a.exit_code, b.exit_code);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  for (const char* file : {"k205.dbf", "k206.dbf", "k206.dbt"}) {
    EXPECT_TRUE(read_file(hooked / file) == read_file(unhooked / file)) << file;
  }
}

TEST(DebuggerTerminal, NoRunAtStartupShowsTheScreenFirstStepsByLineStopsAtABreakpointAndRunsOn) {
  TempFolder folder;
  write_tables(folder.path());
  write_file(folder / "init.cld", "options NoRunAtStartup\n");
  TmuxTerminal terminal(folder.path(), program("quentar") + " 2>stderr.txt");

  ASSERT_TRUE(wait_for_row(terminal, 0, " QUENTAR:MAIN line 5"));
  for (const std::string& row : terminal.screen()) EXPECT_EQ(row.find("Espere"), std::string::npos);
  for (const char* step : {"8", "9", "10", "11"}) {
    terminal.send_keys(step[1] == '1' ? "Enter" : "F8");
    ASSERT_TRUE(wait_for_row(terminal, 0, std::string(" QUENTAR:MAIN line ") + step)) << step;
  }
  terminal.send_keys("F9 4 1 Enter");  // no code on line 41: refused
  terminal.send_keys("F9 4 0 Enter");
  ASSERT_TRUE(wait_for_row(terminal, kFirstBreakpointRow, "  QUENTAR 40"));
  terminal.send_keys("F5");
  ASSERT_TRUE(wait_for_row(terminal, 0, " QUENTAR:MAIN line 40"));
  EXPECT_TRUE(shows_row(terminal, "  WI           0"));
  EXPECT_TRUE(shows_row(terminal, "  WCHAVE       NIL"));
  terminal.send_keys("F9 4 0 Enter");  // removed again
  ASSERT_TRUE(wait_for_row(terminal, kFirstBreakpointRow, "  (none)"));
  terminal.send_keys("F5");

  const Outcome run = finished(terminal, folder);
  EXPECT_EQ(run.exit_code, 0);
  expect_same(run, run_without_hook());
}

TEST(DebuggerTerminal, AltDDuringALongWalkOpensTheScreenAtMainsNextLine) {
  TempFolder folder;
  tablegen::TableBuilder big(0x03, {{"F", 'C', 1, 0}});
  for (int n = 0; n < 3000000; ++n) big.add(' ', {"x"});  // records above the bound: a long walk
  big.write(folder.path(), "k205");
  mixed_table(100, MemoKind::None).before().write(folder.path(), "k206");
  TmuxTerminal terminal(folder.path(), program("quentar") + " 2>stderr.txt");

  ASSERT_TRUE(terminal.wait_for("lendo..: "));
  terminal.send_keys("M-d");
  ASSERT_TRUE(terminal.wait_for(" QUENTAR:MAIN line "));
  const std::string title = terminal.screen()[0];
  const int line = std::stoi(title.substr(std::string(" QUENTAR:MAIN line ").size()));
  // A line of the walk; 40 too when the request comes while the records are still at or below the bound.
  EXPECT_TRUE((line >= 37 && line <= 40) || line == 42 || line == 43) << title;
  EXPECT_TRUE(shows_row(terminal, "  QUENTAR:MAIN line " + std::to_string(line)));

  // Running on puts the program's screen back; a user break then ends the walk.
  terminal.send_keys("F5");
  ASSERT_TRUE(wait_for_row(terminal, 10, "          Espere, ..."));
  terminal.send_keys("M-c");
  EXPECT_EQ(terminal.wait_exit(), 0);
  EXPECT_TRUE(read_file(folder / "stderr.txt").starts_with("\nCancelled at: MAIN ("));
  EXPECT_EQ(terminal.settings_after(), terminal.settings_before());
}

}  // namespace
}  // namespace quentar::testing

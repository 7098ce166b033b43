// Every failure on the program's road, run as a process that no alert box can stop: with
// //NOALERT on a real terminal, and with no terminal at all. Each ends with exit code 1, the
// "Quit" lines on the console, an error log with every section, and the tables as far as the pass
// had got.
#include "tests/process/failure_cases.h"
#include "tests/support/tmux.h"

namespace quentar::testing::failures {
namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class NoAlertRow : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NoAlertRow, EndsOnTheTerminalWithTheQuitLinesAndExitCode1) {
  const FailureCase& c = GetParam();
  const std::map<std::string, std::string> env = fault_environment(c);
  TempFolder folder;
  Holds holds;
  c.setup(folder, holds);
  std::string command = "LC_ALL=C ";
  for (const auto& [name, value] : env) command += name + "=" + quoted(value) + " ";
  command += c.program().string() + " //NOALERT 2>stderr.txt";
  TmuxTerminal terminal(folder.path(), command, 80, 24);
  ASSERT_EQ(terminal.wait_exit(), 1);

  const std::vector<std::string> screen = terminal.screen();
  const std::vector<std::string> rows = as_rows(c.quit_lines(), 80);
  const std::size_t at = find_rows(screen, rows);
  ASSERT_NE(at, std::string::npos) << joined(screen);
  // The last line break leaves the cursor at the start of the row after the lines.
  EXPECT_EQ(terminal.cursor(), std::make_pair(static_cast<int>(at + rows.size()), 0));
  EXPECT_EQ(screen[10], "          Espere, ...");
  EXPECT_EQ(read_file(folder / "stderr.txt"), "");
  EXPECT_EQ(terminal.settings_after(), terminal.settings_before());
  expect_error_log(folder, c, 80);
  if (c.after) c.after(folder);
}

// No key can ever reach an off-screen console: the handler ends the run as with //NOALERT, and
// the lines reach only the screen nobody sees (and so the error log's screen).
TEST_P(NoAlertRow, WithNoTerminalEndsAsWithNoAlert) {
  const FailureCase& c = GetParam();
  const std::map<std::string, std::string> env = fault_environment(c);
  TempFolder folder;
  Holds holds;
  c.setup(folder, holds);
  const ProcessResult result = run_process(c.program(), folder.path(), {}, env, 60);
  ASSERT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  expect_error_log(folder, c, 80);
  if (c.after) c.after(folder);
}

TEST(NoAlert, TheSwitchIsTakenInAnyLetterCase) {
  TempFolder folder;
  standard_k206(folder);
  TmuxTerminal terminal(folder.path(), quentar().string() + " //noAlert 2>stderr.txt", 80, 24);
  EXPECT_EQ(terminal.wait_exit(std::chrono::seconds(30)), 1);  // no box waited for a key
  EXPECT_NE(find_rows(terminal.screen(),
                      {"Error DBFNTX/1001  Open error: k205.dbf Arguments: () (DOS Error 2)"}),
            std::string::npos);
}

TEST(NoAlert, AnErrorLogThatCannotBeCreatedIsNeitherWrittenNorReported) {
  TempFolder folder;
  standard_k206(folder);
  std::filesystem::create_directory(folder / "error.log");
  const ProcessResult result = run_process(quentar(), folder.path(), {"//NOALERT"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "error.log"));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "error.log"));
}

INSTANTIATE_TEST_SUITE_P(Failure, NoAlertRow, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quentar::testing::failures

// The start of the Windows programs under wine: unrecoverable errors end the process with exit
// code 1 once the system message box has closed (without a display it closes at once).
#include <gtest/gtest.h>

#include "tests/process/purge_fixture.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"
#include "tests/windows/wine.h"

namespace quentar::testing {
namespace {

using std::chrono::seconds;

class WindowsStart : public WineTest {};

TEST_F(WindowsStart, UnrecoverableErrorsEndWithExitCode1WithoutWaitingOnTheMessageBox) {
  struct Case {
    const char* program;
    const char* report;      // the start of standard error
    bool whole_report;       // standard error is the report alone
    bool appended_to_log;    // the error has a text of its own
    bool initialiser_ran;
    bool trace_log_emptied;  // the initialisation got that far
  };
  const Case cases[] = {
      {"quentar_bad_version.exe", "\r\nUnrecoverable error 9000: ", false, true, false, false},
      {"quentar_no_start.exe", "\r\nUnrecoverable error 9013: No starting procedure\r\n", true, false, true, true},
      {"quentar_no_drivers.exe", "\r\nUnrecoverable error 9004: RDD invalid or failed to load\r\n", true, false,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempFolder folder;
    write_file(folder / "error.log", "earlier\r\n");
    write_file(folder / "trace.log", "old trace");
    TmuxTerminal terminal(folder.path(),
                          wine_command(std::string("tests/process/") + c.program) + " 2>stderr.txt");
    ASSERT_EQ(terminal.wait_exit(seconds(60)), 1);
    const std::string err = read_file(folder / "stderr.txt");
    if (c.whole_report) {
      EXPECT_EQ(err, c.report);
    } else {
      EXPECT_TRUE(err.starts_with(c.report)) << err;
      EXPECT_NE(err.find("OLDMOD"), std::string::npos) << err;
    }
    const std::string log = read_file(folder / "error.log");
    EXPECT_TRUE(log.starts_with("earlier\r\n"));
    EXPECT_EQ(log.find("Unrecoverable error") != std::string::npos, c.appended_to_log) << log;
    EXPECT_EQ(std::filesystem::exists(folder / "initialiser.ran"), c.initialiser_ran);
    EXPECT_EQ(read_file(folder / "trace.log"), c.trace_log_emptied ? "" : "old trace");
  }
}

// Under wine a program started without a terminal has a console that cannot be opened.
TEST_F(WindowsStart, WithoutAConsoleTheStartStopsWithUnrecoverableError10001) {
  TempFolder folder;
  const PurgeFixture k205 = mixed_table(20, tablegen::MemoKind::None);
  k205.before().write(folder.path(), "k205");
  const ProcessResult result = run_process(
      "/bin/sh", folder.path(), {"-c", wine_command("quentar.exe") + " </dev/null >stdout.txt 2>stderr.txt"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(folder / "stderr.txt"), "\r\nUnrecoverable error 10001: Can't allocate console (output)\r\n");
  EXPECT_EQ(read_file(folder / "stdout.txt"), "");
  EXPECT_EQ(read_file(folder / "k205.dbf"), k205.before().dbf_bytes());
  EXPECT_FALSE(std::filesystem::exists(folder / "error.log"));  // a standard text adds nothing
}

}  // namespace
}  // namespace quentar::testing

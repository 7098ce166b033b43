// The Windows platform files: their in-process tests on a real console, and the console sizes
// around a whole run.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/process/purge_fixture.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"
#include "tests/windows/wine.h"

namespace quentar::testing {
namespace {

using std::chrono::seconds;

class WindowsConsole : public WineTest {};

TEST_F(WindowsConsole, ConsoleBackendAndFileServicesTestsPassInProcess) {
  TempFolder folder;
  TmuxTerminal terminal(folder.path(), wine_command("tests/windows/test_windows_platform.exe") + " >output.txt 2>&1");
  EXPECT_EQ(terminal.wait_exit(seconds(120)), 0) << read_file(folder / "output.txt");
}

// The user sized the console before the start; after the run it has those sizes, the window at
// the buffer's top-left.
TEST_F(WindowsConsole, AfterARunTheConsoleHasItsStartSizes) {
  struct Case {
    const char* what;
    const char* sizes;  // the probe's arguments: buffer columns and rows, window top and height
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"buffer taller than the window, window scrolled down", "100 50 5 24",
       "buffer 100x50 window 0,5-79,28", "buffer 100x50 window 0,0-79,23"},
      {"window of 10 rows scrolled down", "80 40 12 10", "buffer 80x40 window 0,12-79,21",
       "buffer 80x40 window 0,0-79,9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const PurgeFixture table = mixed_table(30, tablegen::MemoKind::None);
    table.before().write(folder.path(), "k205");
    table.before().write(folder.path(), "k206");
    std::string quentar = "Z:" + (windows_build_folder() / "quentar.exe").string();  // a Windows path
    std::replace(quentar.begin(), quentar.end(), '/', '\\');
    TmuxTerminal terminal(folder.path(), wine_command("tests/windows/quentar_console_probe.exe",
                                                      std::string(c.sizes) + " sizes.txt '" + quentar + "'"));
    ASSERT_EQ(terminal.wait_exit(seconds(60)), 0);
    EXPECT_EQ(read_file(folder / "sizes.txt"),
              std::string("before: ") + c.before + "\nafter: " + c.after + "\nexit: 0\n");
  }
}

}  // namespace
}  // namespace quentar::testing

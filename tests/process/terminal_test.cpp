// QUENTAR on a real terminal: tmux runs it, capture-pane reads the screen, send-keys types.
#include <gtest/gtest.h>

#include "tests/process/purge_fixture.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace quentar::testing {
namespace {

using tablegen::MemoKind;

// Programs are named from the build folder and become part of a shell command line that tmux runs.
std::string program(const char* name) { return (build_folder() / name).string(); }

// Each count on the screen is visible(), the records not marked when the walk begins; the cursor
// ends at row 18, column 19, just past the 10 spaces and 9 characters of "Final ...".
TEST(Terminal, NormalRunLeavesTheScreenTheCursorAndTheTerminalSettings) {
  TempFolder folder;
  const PurgeFixture k205 = mixed_table(11500, MemoKind::None);
  const PurgeFixture k206 = mixed_table(39950, MemoKind::Dbt);
  k205.before().write(folder.path(), "k205");
  k206.before().write(folder.path(), "k206");
  TmuxTerminal terminal(folder.path(), program("quentar") + " 2>stderr.txt", 80, 24);
  ASSERT_EQ(terminal.wait_exit(), 0);
  const std::vector<std::string> screen = terminal.screen();
  ASSERT_GE(screen.size(), 19u);
  EXPECT_EQ(screen, screen_after_run(screen.size(), k205.visible(), k206.visible()));
  EXPECT_EQ(terminal.cursor(), std::make_pair(18, 19));
  EXPECT_EQ(terminal.settings_after(), terminal.settings_before());
  EXPECT_EQ(read_file(folder / "stderr.txt"), "");
}

// Alt+C, sent to tmux as "M-c", is a user break: exit code 0 and a "Cancelled at: MAIN (n)" line
// on stderr, with n among the MAIN lines the walk can be on.
TEST(Terminal, AltCDuringTheFirstWalkIsAUserBreak) {
  TempFolder folder;
  // Enough records above the bound that the walk is still under way when the key arrives.
  tablegen::TableBuilder big(0x03, {{"F", 'C', 1, 0}});
  // Three million one-byte records keep the first walk busy when the key arrives; the record at
  // index 5 starts out marked.
  for (int n = 0; n < 3000000; ++n) big.add(n == 5 ? '*' : ' ', {"x"});
  big.write(folder.path(), "k205");
  const PurgeFixture k206 = mixed_table(100, MemoKind::None);
  k206.before().write(folder.path(), "k206");
  const std::string k205_before = read_file(folder / "k205.dbf");
  const std::string k206_before = read_file(folder / "k206.dbf");

  TmuxTerminal terminal(folder.path(), program("quentar") + " 2>stderr.txt", 80, 24);
  ASSERT_TRUE(terminal.wait_for("lendo..: "));
  terminal.send_keys("M-c");
  ASSERT_EQ(terminal.wait_exit(), 0);

  const std::string err = read_file(folder / "stderr.txt");
  ASSERT_TRUE(err.starts_with("\nCancelled at: MAIN (")) << err;
  // std::stoi reads the digits after the prefix and stops at the closing ")".
  const int line = std::stoi(err.substr(std::string("\nCancelled at: MAIN (").size()));
  EXPECT_TRUE(line == 37 || line == 38 || line == 39 || line == 40 || line == 42 || line == 43)
      << line;
  EXPECT_TRUE(err.ends_with(")\n"));
  EXPECT_EQ(terminal.screen()[18], "");  // "Final ..." never shown
  // Not packed: same size; the records up to the bound that the walk reached are marked.
  const std::string k205_after = read_file(folder / "k205.dbf");
  // An unchanged size shows no pack ran; the first record's flag byte must be "*", marked by the
  // walk, while the first 32 header bytes stay as written.
  ASSERT_EQ(k205_after.size(), k205_before.size());
  const std::size_t header = big.header_length();
  EXPECT_EQ(k205_after[header], '*');
  EXPECT_EQ(k205_after.substr(0, 32), k205_before.substr(0, 32));
  // The break comes during the first walk, so k206 is never touched.
  EXPECT_EQ(read_file(folder / "k206.dbf"), k206_before);
  EXPECT_EQ(terminal.settings_after(), terminal.settings_before());
}

TEST(Terminal, FailedMarkWriteInDbSkipNamesMainLine43) {
  TempFolder folder;
  mixed_table(50, MemoKind::None).before().write(folder.path(), "k205");
  mixed_table(50, MemoKind::None).before().write(folder.path(), "k206");
  TmuxTerminal terminal(folder.path(),
                        "QUENTAR_FAULT=write:1:short " + program("tests/process/quentar_faulty") +
                            " //NOALERT 2>stderr.txt",
                        80, 24);
  ASSERT_EQ(terminal.wait_exit(), 1);
  std::string screen;
  // Rows are joined with "\n" so the four expected lines can be matched across consecutive screen
  // rows.
  for (const std::string& row : terminal.screen()) screen += row + "\n";
  EXPECT_NE(screen.find("Error DBFNTX/1011  Write error: k205.dbf Arguments: () (DOS Error 112)\n"
                        "\n"
                        "Error at ...: DBSKIP(0) in Module:\n"
                        "Called from : MAIN(43) in Module: QUENTAR\n"),
            std::string::npos)
      << screen;
  // The terminal settings must come back as they were even after a run that ends through Quit.
  EXPECT_EQ(terminal.settings_after(), terminal.settings_before());
}

}  // namespace
}  // namespace quentar::testing

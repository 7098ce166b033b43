// quentar.exe under wine on a terminal (tmux): the console is a real Windows console there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/process/purge_fixture.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"
#include "tests/windows/wine.h"

namespace quentar::testing {
namespace {

using std::chrono::seconds;
using tablegen::MemoKind;

constexpr std::uint32_t kBound205 = 11452;
constexpr std::uint32_t kBound206 = 39897;

std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

bool wait_for_file(const std::filesystem::path& path, seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A table of bound + extra records where all but the last 50 up to the bound are marked deleted
// already: the pack has the whole table to do, but the walk (slow under wine, where each count
// is a round trip to the console host) shows few records.
PurgeFixture mostly_marked(std::uint32_t bound, std::size_t extra, MemoKind memo) {
  PurgeFixture fixture = mixed_table(bound + extra, memo);
  for (std::size_t i = 0; i + 50 < bound; ++i) fixture.records[i].flag = '*';
  return fixture;
}

class WindowsRun : public WineTest {};

TEST_F(WindowsRun, NormalRunLeavesTheTablesAndTheScreenThatThePosixBuildLeaves) {
  const PurgeFixture k205 = mostly_marked(kBound205, 40, MemoKind::Dbt);
  const PurgeFixture k206 = mostly_marked(kBound206, 25, MemoKind::Fpt);
  TempFolder posix_folder, windows_folder;
  for (const TempFolder* folder : {&posix_folder, &windows_folder}) {
    k205.before().write(folder->path(), "k205");
    k206.before().write(folder->path(), "k206");
  }
  TmuxTerminal windows(windows_folder.path(), wine_command("quentar.exe") + " 2>stderr.txt");
  TmuxTerminal posix(posix_folder.path(), (build_folder() / "quentar").string() + " 2>stderr.txt");
  ASSERT_EQ(posix.wait_exit(), 0);
  ASSERT_EQ(windows.wait_exit(seconds(300)), 0) << read_file(windows_folder / "stderr.txt");

  EXPECT_EQ(joined(windows.screen()), joined(posix.screen()));
  EXPECT_EQ(windows.cursor(), std::make_pair(18, 19));
  EXPECT_EQ(read_file(windows_folder / "stderr.txt"), "");
  // (A rebuilt ".dbt" value keeps one end byte where the fixture writes two: compared with the
  // POSIX build's below.)
  EXPECT_EQ(read_file(windows_folder / "k205.dbf"), k205.after(kBound205).dbf_bytes());
  EXPECT_EQ(read_file(windows_folder / "k206.dbf"), k206.after(kBound206).dbf_bytes());
  EXPECT_EQ(read_file(windows_folder / "k206.fpt"), k206.after(kBound206).memo_bytes());
  for (const char* file : {"k205.dbf", "k205.dbt", "k206.dbf", "k206.fpt"}) {
    EXPECT_EQ(read_file(windows_folder / file), read_file(posix_folder / file)) << file;
  }
  EXPECT_FALSE(std::filesystem::exists(windows_folder / "error.log"));
  // The memo rebuilds' temporary files are gone.
  for (const auto& entry : std::filesystem::directory_iterator(wine_temp_folder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("qtr")) << entry.path();
  }
}

TEST_F(WindowsRun, MissingTableShowsTheAlertBoxAndQuitEndsWithExitCode1) {
  TempFolder folder;
  const PurgeFixture k206 = mixed_table(40, MemoKind::None);
  k206.before().write(folder.path(), "k206");
  TmuxTerminal terminal(folder.path(), wine_command("quentar.exe") + " 2>stderr.txt");
  ASSERT_TRUE(terminal.wait_for("Error DBFNTX/1001  Open error: k205.dbf Arguments: ()", seconds(60)))
      << joined(terminal.screen());
  const std::string box = joined(terminal.screen());
  EXPECT_NE(box.find("(DOS Error 2)"), std::string::npos) << box;
  EXPECT_NE(box.find(" Quit    Retry    Default "), std::string::npos) << box;
  terminal.send_keys("Enter");
  ASSERT_EQ(terminal.wait_exit(seconds(60)), 1);

  EXPECT_NE(joined(terminal.screen())
                .find("Error DBFNTX/1001  Open error: k205.dbf Arguments: () (DOS Error 2)\n"
                      "\n"
                      "Error at ...: DBUSEAREA(0) in Module:\n"
                      "Called from : MAIN(33) in Module: QUENTAR\n"),
            std::string::npos)
      << joined(terminal.screen());
  const std::string log = read_file(folder / "error.log");
  EXPECT_NE(log.find("Error DBFNTX/1001  Open error: k205.dbf Arguments: ()"), std::string::npos) << log;
  EXPECT_NE(log.find("Called from : MAIN(33) in Module: QUENTAR\r\n"), std::string::npos) << log;
  EXPECT_EQ(read_file(folder / "k206.dbf"), k206.before().dbf_bytes());
  EXPECT_EQ(read_file(folder / "stderr.txt"), "");
}

// A table or memo file that another Windows process holds, or a table marked read-only: the open
// fails without a word, and selecting "vd" is the first thing the user sees.
TEST_F(WindowsRun, HeldOrReadOnlyTableIsASilentFailureFollowedByAliasDoesNotExist) {
  struct Case {
    const char* what;
    const char* held;       // the file another process holds, or nullptr
    bool read_only = false; // k205.dbf marked read-only
  };
  const Case cases[] = {
      {"table held by another process", "k205.dbf"},
      {"memo file held by another process", "k205.dbt"},
      {"table marked read-only", nullptr, true},
  };
  const PurgeFixture k205 = mixed_table(30, MemoKind::Dbt);
  const PurgeFixture k206 = mixed_table(30, MemoKind::None);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    k205.before().write(folder.path(), "k205");
    k206.before().write(folder.path(), "k206");
    std::unique_ptr<TmuxTerminal> holder;
    if (c.held != nullptr) {
      // Its own folder for what the terminal records; it holds the file in the folder above.
      std::filesystem::create_directory(folder / "holder");
      holder = std::make_unique<TmuxTerminal>(
          folder / "holder", wine_command("tests/windows/quentar_hold_file.exe", std::string("..\\\\") + c.held));
      ASSERT_TRUE(wait_for_file(folder / (std::string(c.held) + ".held"), seconds(60)));
    }
    if (c.read_only) ::chmod((folder / "k205.dbf").c_str(), 0444);

    TmuxTerminal terminal(folder.path(), wine_command("quentar.exe") + " 2>stderr.txt");
    ASSERT_TRUE(terminal.wait_for("Alias does not exist", seconds(60))) << joined(terminal.screen());
    const std::string box = joined(terminal.screen());
    EXPECT_EQ(box.find("Open error"), std::string::npos) << box;
    EXPECT_NE(box.find(" Quit    Retry "), std::string::npos) << box;
    terminal.send_keys("Enter");
    ASSERT_EQ(terminal.wait_exit(seconds(60)), 1);

    const std::string log = read_file(folder / "error.log");
    EXPECT_NE(log.find("Error BASE/1002  Alias does not exist"), std::string::npos) << log;
    EXPECT_NE(log.find("Called from : MAIN(35) in Module: QUENTAR\r\n"), std::string::npos) << log;
    if (holder) {
      write_file(folder / (std::string(c.held) + ".release"), "");
      EXPECT_EQ(holder->wait_exit(seconds(60)), 0);
    }
    EXPECT_EQ(read_file(folder / "k205.dbf"), k205.before().dbf_bytes());
    EXPECT_EQ(read_file(folder / "k205.dbt"), k205.before().memo_bytes());
    EXPECT_EQ(read_file(folder / "k206.dbf"), k206.before().dbf_bytes());
  }
}

// Ctrl+Break cannot be sent to a program under wine on a terminal; Alt+C takes the same road.
TEST_F(WindowsRun, AltCDuringTheFirstWalkIsAUserBreak) {
  struct Case {
    const char* what;
    bool stderr_to_file;
  };
  const Case cases[] = {{"standard error to a file", true}, {"standard error on the console", false}};
  tablegen::TableBuilder big(0x03, {{"F", 'C', 1, 0}});
  for (int n = 0; n < 200000; ++n) big.add(n == 5 ? '*' : ' ', {"x"});
  const PurgeFixture k206 = mixed_table(100, MemoKind::None);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    big.write(folder.path(), "k205");
    k206.before().write(folder.path(), "k206");
    const std::string k205_before = read_file(folder / "k205.dbf");

    TmuxTerminal terminal(folder.path(), wine_command("quentar.exe") + (c.stderr_to_file ? " 2>stderr.txt" : ""));
    ASSERT_TRUE(terminal.wait_for("lendo..: ", seconds(60)));
    terminal.send_keys("M-c");
    ASSERT_EQ(terminal.wait_exit(seconds(300)), 0);

    const std::vector<std::string> screen = terminal.screen();
    std::string message;
    if (c.stderr_to_file) {
      message = read_file(folder / "stderr.txt");
      EXPECT_TRUE(message.ends_with(")\r\n")) << message;
    } else {
      // On the console the message begins at the start of the row below the cursor.
      message = "\r\n" + screen.at(13);
      EXPECT_EQ(terminal.cursor(), std::make_pair(14, 0));
    }
    ASSERT_TRUE(message.starts_with("\r\nCancelled at: MAIN (")) << message;
    const int line = std::stoi(message.substr(std::string("\r\nCancelled at: MAIN (").size()));
    EXPECT_TRUE(line == 37 || line == 38 || line == 39 || line == 40 || line == 42 || line == 43) << line;
    EXPECT_EQ(screen.at(18), "");  // "Final ..." never shown
    // Not packed; the records up to the bound that the walk reached are marked.
    const std::string k205_after = read_file(folder / "k205.dbf");
    ASSERT_EQ(k205_after.size(), k205_before.size());
    EXPECT_EQ(k205_after[big.header_length()], '*');
    EXPECT_EQ(k205_after.substr(0, 32), k205_before.substr(0, 32));
    EXPECT_EQ(read_file(folder / "k206.dbf"), k206.before().dbf_bytes());
  }
}

TEST_F(WindowsRun, FailedMarkWriteInDbSkipNamesMainLine43) {
  TempFolder folder;
  mixed_table(50, MemoKind::None).before().write(folder.path(), "k205");
  mixed_table(50, MemoKind::None).before().write(folder.path(), "k206");
  TmuxTerminal terminal(folder.path(), "QUENTAR_FAULT=write:1:short " +
                                           wine_command("tests/process/quentar_faulty.exe", "//NOALERT") +
                                           " 2>stderr.txt");
  ASSERT_EQ(terminal.wait_exit(seconds(60)), 1);
  const std::string screen = joined(terminal.screen());
  EXPECT_NE(screen.find("Error DBFNTX/1011  Write error: k205.dbf Arguments: () (DOS Error 112)\n"
                        "\n"
                        "Error at ...: DBSKIP(0) in Module:\n"
                        "Called from : MAIN(43) in Module: QUENTAR\n"),
            std::string::npos)
      << screen;
}

}  // namespace
}  // namespace quentar::testing

// The alert box on a real terminal: its text and buttons for every failure on the program's road,
// and the answers: Enter for "Quit", "Retry" that opens again, "Default" that goes on, Esc.
#include <chrono>
#include <optional>
#include <thread>

#include "tests/process/failure_cases.h"
#include "tests/support/tmux.h"

namespace quentar::testing::failures {
namespace {

using namespace std::chrono_literals;

// The box's expected position is derived from these sizes.
constexpr int kRows = 24, kCols = 80;

// Wraps text in single quotes, so the shell passes it as one word.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Environment values go in front of the program as shell assignments. stderr goes to stderr.txt in
// the working folder the terminal starts in.
std::string command(const std::filesystem::path& program,
                    const std::map<std::string, std::string>& env = {}) {
  // The C locale draws the frame in ASCII, which the screen reads back one byte a cell.
  std::string line = "LC_ALL=C ";
  for (const auto& [name, value] : env) line += name + "=" + quoted(value) + " ";
  return line + program.string() + " 2>stderr.txt";
}

struct Box {
  // top and left are screen cells. width and height include the frame.
  int top = 0, left = 0, width = 0, height = 0;
  std::vector<std::string> text;  // the lines above the blank row, blanks cut at the right
  std::string buttons;            // the button row, blanks cut at both ends
};

// On an all-blank line, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
// erased. The min keeps the second erase inside the string when nothing is left.
std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  return text;
}

// The box on the screen: an ASCII frame "+--+", "| text |" rows, the blank row and the buttons.
std::optional<Box> find_box(const std::vector<std::string>& screen) {
  for (std::size_t top = 0; top < screen.size(); ++top) {
    // left is the top-left '+'. right is the '-' just before the top-right '+', so that corner
    // sits at right + 1.
    const std::size_t left = screen[top].find("+-");
    const std::size_t right = screen[top].rfind("-+");
    if (left == std::string::npos || right == std::string::npos || right <= left) continue;
    std::vector<std::string> inner;
    std::size_t row = top + 1;
    for (; row < screen.size(); ++row) {
      const std::string& line = screen[row];
      // A row too short to reach right + 1 cannot carry the right border.
      if (line.size() < right + 2) break;
      if (line[left] == '+' && line[right + 1] == '+') break;
      if (line[left] != '|' || line[right + 1] != '|') break;
      // Skips "| " on the left and stops before the blank that comes before the right '|'.
      std::string content = line.substr(left + 2, right - left - 2);
      content.erase(content.find_last_not_of(' ') + 1);
      inner.push_back(content);
    }
    // A box counts only if a '+' row closes it and it has at least three inner rows, the one
    // before last being blank. Otherwise the scan goes on from the next row.
    if (row == screen.size() || screen[row][left] != '+' || inner.size() < 3 ||
        !inner[inner.size() - 2].empty()) {
      continue;
    }
    Box box;
    box.top = static_cast<int>(top);
    box.left = static_cast<int>(left);
    box.width = static_cast<int>(right - left + 2);
    // The height counts both border rows, so 3 inner rows make a height of 5.
    box.height = static_cast<int>(row - top + 1);
    box.text.assign(inner.begin(), inner.end() - 2);
    box.buttons = trimmed(inner.back());
    return box;
  }
  return std::nullopt;
}

// Joins labels with four blanks, so {"Quit", "Retry"} gives "Quit    Retry".
std::string button_row(const std::vector<std::string>& buttons) {
  std::string row;
  for (const std::string& b : buttons) row += (row.empty() ? "" : "    ") + b;
  return row;
}

// Waits for a box showing message and returns it.
Box wait_for_box(const TmuxTerminal& terminal, const std::string& message) {
  EXPECT_TRUE(terminal.wait_for("| " + message)) << joined(terminal.screen());
  const std::optional<Box> box = find_box(terminal.screen());
  EXPECT_TRUE(box.has_value()) << joined(terminal.screen());
  return box.value_or(Box{});
}

// The run counts as ended once .exit_code appears in the folder.
bool has_exited(const TempFolder& folder) { return std::filesystem::exists(folder / ".exit_code"); }

class AlertRow : public ::testing::TestWithParam<FailureCase> {};

// Each failure case sets up its folder and holds and starts the program under the case's fault
// environment. The test then checks the box and answers it with Enter.
TEST_P(AlertRow, ShowsTheMessageAndItsButtonsCentredAndEnterEndsAsQuit) {
  const FailureCase& c = GetParam();
  const std::map<std::string, std::string> env = fault_environment(c);
  TempFolder folder;
  Holds holds;
  c.setup(folder, holds);
  TmuxTerminal terminal(folder.path(), command(c.program(), env), kCols, kRows);

  const Box box = wait_for_box(terminal, c.message);
  EXPECT_EQ(box.text, c.box_lines());
  EXPECT_EQ(box.buttons, button_row(c.buttons));
  // Example: buttons "Quit    Retry" are 13 wide, so inner starts at 15. A longer text line widens
  // it, and the frame plus one blank on each side add 4.
  std::size_t inner = button_row(c.buttons).size() + 2;  // the labels are a blank wider each side
  for (const std::string& line : c.box_lines()) inner = std::max(inner, line.size());
  EXPECT_EQ(box.width, static_cast<int>(inner) + 4);
  // The four extra rows are the top border, the blank row, the button row and the bottom border.
  EXPECT_EQ(box.height, static_cast<int>(c.box_lines().size()) + 4);
  // Centred with integer division: a box 7 rows high starts at row (24 - 7) / 2 = 8.
  EXPECT_EQ(box.top, (kRows - box.height) / 2);
  EXPECT_EQ(box.left, (kCols - box.width) / 2);

  terminal.send_keys("Enter");
  // Enter picks Quit, the first button, and the run ends with exit code 1.
  ASSERT_EQ(terminal.wait_exit(), 1);
  const std::vector<std::string> screen = terminal.screen();
  // After Quit, the quit text must be on screen, the box gone, and the terminal settings back as
  // they were.
  EXPECT_NE(find_rows(screen, as_rows(c.quit_lines(), kCols)), std::string::npos) << joined(screen);
  EXPECT_FALSE(find_box(screen).has_value()) << joined(screen);
  EXPECT_EQ(terminal.settings_after(), terminal.settings_before());
  expect_error_log(folder, c, kCols);
  if (c.after) c.after(folder);
}

INSTANTIATE_TEST_SUITE_P(Failure, AlertRow, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Precondition: a case with this name exists in cases, because find_if's end is dereferenced
// unchecked.
const FailureCase& named(const std::vector<FailureCase>& cases, const std::string& name) {
  return *std::find_if(cases.begin(), cases.end(), [&](const FailureCase& c) { return c.name == name; });
}

// k205 is missing. Two Rights and Enter pick the third button, which moves on to the alias
// failure. Its Retry fails again, and Enter then quits.
TEST(AlertBox, DefaultOnAMissingTableThenTheAliasFailureWhoseRetryFailsAgainAndQuitNamesLine35) {
  TempFolder folder;
  standard_k206(folder);
  const std::string k206 = read_file(folder / "k206.dbf");
  TmuxTerminal terminal(folder.path(), command(quentar()), kCols, kRows);
  wait_for_box(terminal, "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()");
  terminal.send_keys("Right Right Enter");

  const Box alias = wait_for_box(terminal, kAliasFailure);
  EXPECT_EQ(alias.text, std::vector<std::string>{kAliasFailure});
  EXPECT_EQ(alias.buttons, "Quit    Retry");
  terminal.send_keys("Right Enter");  // Retry looks the alias up again: the box comes back
  // The half-second wait gives a wrong exit a chance to appear before has_exited is checked.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(has_exited(folder));
  EXPECT_TRUE(find_box(terminal.screen()).has_value());
  terminal.send_keys("Enter");
  ASSERT_EQ(terminal.wait_exit(), 1);

  const std::vector<std::string> screen = terminal.screen();
  // "Espere, ..." stays on row 10, and the quit lines must start right below it, on row 11.
  EXPECT_EQ(screen[10], "          Espere, ...");
  const std::vector<std::string> lines{kAliasFailure, "", "Error at ...: DBSELECTAREA(0) in Module:",
                                       "Called from : MAIN(35) in Module: QUENTAR"};
  EXPECT_EQ(find_rows(screen, lines), 11u) << joined(screen);
  const std::string log = read_file(folder / "error.log");
  // The error log separates its lines with CR LF.
  EXPECT_NE(log.find("\r\nCalled from : MAIN(35) in Module: QUENTAR\r\n"), std::string::npos);
  // The run that quit left k206 byte for byte as it was written.
  expect_file(folder / "k206.dbf", k206);
}

TEST(AlertBox, EscShowsTheBoxAgainAndTheRunWaitsForAnAnswer) {
  TempFolder folder;
  standard_k206(folder);
  TmuxTerminal terminal(folder.path(), command(quentar()), kCols, kRows);
  wait_for_box(terminal, "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()");
  const std::vector<std::string> shown = terminal.screen();
  // Esc must change nothing: after half a second the run is still going and the screen is the
  // same.
  terminal.send_keys("Escape");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(has_exited(folder));
  EXPECT_EQ(terminal.screen(), shown);
  terminal.send_keys("Enter");
  EXPECT_EQ(terminal.wait_exit(), 1);
}

TEST(AlertBox, ATerminalThatGoesAwayWhileTheBoxWaitsEndsTheRunAsQuit) {
  TempFolder folder;
  standard_k206(folder);
  const std::string k206 = read_file(folder / "k206.dbf");
  {
    // Destroying the terminal at the end of this scope closes it while the box is still waiting.
    TmuxTerminal terminal(folder.path(), command(quentar()), kCols, kRows);
    wait_for_box(terminal, "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()");
  }  // the terminal closes: no key can come any more
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Waits up to 30 seconds for the run to write error.log.
  while (!std::filesystem::exists(folder / "error.log") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  // The extra wait lets the log finish being written before it is read.
  std::this_thread::sleep_for(300ms);
  const auto fields = error_fields(read_file(folder / "error.log"));
  EXPECT_EQ(fields.count("Message") ? fields.at("Message") : "",
            "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()");
  expect_file(folder / "k206.dbf", k206);
}

// "Retry" on a failed open searches for the file and reads its header again: once the file is
// right, the pass goes on as if nothing had happened, over the screen the box covered.
struct RetryCase {
  const char* name;
  std::function<void(const TempFolder&)> broken;  // k205 as the open first finds it
  std::string message;
};

class RetryAfterRepair : public ::testing::TestWithParam<RetryCase> {};

// A good k205 is written only after the box is up. Retry must then open it, and the run must end
// with exit 0, with the same screen and files as an undisturbed run.
TEST_P(RetryAfterRepair, OpensTheTableAndTheRunGoesOnOverTheRestoredScreen) {
  const RetryCase& c = GetParam();
  TempFolder folder;
  const PurgeFixture k205 = mixed_table(40, MemoKind::Fpt);
  const PurgeFixture k206 = plain(30);
  write(folder, "k206", k206);
  c.broken(folder);
  TmuxTerminal terminal(folder.path(), command(quentar()), kCols, kRows);
  const Box box = wait_for_box(terminal, c.message);
  // The box must cover row 10, so the final screen check proves that the covered text was redrawn.
  ASSERT_LE(box.top, 10);  // the box covers "Espere, ..."
  ASSERT_GE(box.top + box.height, 11);
  write(folder, "k205", k205);
  terminal.send_keys("Right Enter");
  ASSERT_EQ(terminal.wait_exit(), 0);

  const std::vector<std::string> screen = terminal.screen();
  // The whole screen must equal that of a run that never showed a box.
  EXPECT_EQ(screen, screen_after_run(screen.size(), k205.visible(), k206.visible()));
  expect_file(folder / "k205.dbf", k205.after(kBound205).dbf_bytes());
  expect_file(folder / "k205.fpt", k205.after(kBound205).memo_bytes());
  expect_file(folder / "k206.dbf", k206.after(kBound206).dbf_bytes());
  EXPECT_FALSE(std::filesystem::exists(folder / "error.log"));
}

INSTANTIATE_TEST_SUITE_P(
    AlertBox, RetryAfterRepair,
    ::testing::Values(
        RetryCase{"MissingTable", [](const TempFolder&) {},
                  "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()"},
        RetryCase{"VersionByteNotAccepted",
                  [](const TempFolder& f) {
                    // k205 with its first header byte set to 0x04, which the open reports as error
                    // 1012.
                    write(f, "k205", mixed_table(40, MemoKind::Fpt).before().header_byte(0, 0x04));
                  },
                  "Error DBFNTX/1012  Corruption detected: k205.dbf Arguments: ()"},
        RetryCase{"MissingMemoFile",
                  [](const TempFolder& f) {
                    // A complete k205 with its memo file then removed, so only the .fpt open
                    // fails.
                    write(f, "k205", mixed_table(40, MemoKind::Fpt));
                    std::filesystem::remove(f / "k205.fpt");
                  },
                  "Error DBFNTX/1002  Open error: k205.fpt Arguments: ()"}),
    [](const auto& info) { return std::string(info.param.name); });

// Default on the bad memo reference lets the pack go on, and the run ends with exit 0 and no error
// log.
TEST(AlertBox, DefaultOnABadMemoReferenceLeavesItAndThePackGoesOn) {
  const std::vector<FailureCase> cases = failure_cases();
  const FailureCase& c = named(cases, "BadMemoReference");
  TempFolder folder;
  Holds holds;
  c.setup(folder, holds);
  TmuxTerminal terminal(folder.path(), command(quentar()), kCols, kRows);
  const Box box = wait_for_box(terminal, c.message);
  EXPECT_EQ(box.buttons, "Quit    Default");
  terminal.send_keys("Right Enter");
  ASSERT_EQ(terminal.wait_exit(), 0);
  EXPECT_EQ(terminal.screen()[18], "          Final ...");

  // The eight records above the bound are kept; the third holds the reference as it was, and the
  // rebuilt memo file holds the values of the other seven only.
  const TableBuilder kept = memo_table(kMemoRecords).after(kBound205);
  const std::string dbf = read_file(folder / "k205.dbf");
  EXPECT_EQ(dbf.size(), kept.dbf_bytes().size());
  // The third kept record still holds the bad reference at byte 9, unchanged.
  EXPECT_EQ(dbf.substr(kept.header_length() + 2 * kept.record_length() + 9, 10), "12AB      ");
  const std::string rebuilt = read_file(folder / "k205.dbt");
  // The memo value of every record above the bound is copied into the rebuilt memo file, except
  // that of bound + 3.
  for (std::uint32_t n = kBound205 + 1; n <= kMemoRecords; ++n) {
    const bool copied = rebuilt.find("memo of " + std::to_string(n)) != std::string::npos;
    EXPECT_EQ(copied, n != kBound205 + 3) << n;
  }
  // Record 11400 lies at or below the bound of 11452, so its memo value must not be in the rebuilt
  // file.
  EXPECT_EQ(rebuilt.find("memo of 11400"), std::string::npos);
  // k206 is packed as usual after the memo failure.
  expect_file(folder / "k206.dbf", plain(30).after(kBound206).dbf_bytes());
  EXPECT_FALSE(std::filesystem::exists(folder / "error.log"));
}

}  // namespace
}  // namespace quentar::testing::failures

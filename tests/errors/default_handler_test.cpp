// The default handler: the message, the buttons an error allows, the answers, the lines of
// "Quit", silent open refusals, //NOALERT and the console that no key can reach.
#include "platform/errors/default_handler.h"

#include "platform/tables/tables.h"
#include "tests/errors/errors_fixture.h"

namespace quentar::errors::testing {
namespace {

// Builds a DBFNTX error; os_code, retry and dflt decide the DOS line and the buttons that the box
// offers.
vm::Error driver_error(std::uint32_t subcode, std::uint32_t general, const char* description,
                       std::string file, std::uint32_t os_code, bool retry, bool dflt) {
  vm::Error e;
  e.subsystem = "DBFNTX";
  e.subcode = subcode;
  e.general_code = general;
  e.description = description;
  e.file_name = std::move(file);
  e.os_code = os_code;
  e.can_retry = retry;
  e.can_default = dflt;
  return e;
}

// The table is missing: OS code 2, and both Retry and Default are allowed.
vm::Error missing_table() {
  return driver_error(1001, vm::general::kOpen, "Open error", "k205.dbf", 2, true, true);
}

struct MessageCase {
  const char* what;
  vm::Error error;
  std::string expected;
};

// Takes the error by value, so the caller's error stays as it was.
vm::Error with(vm::Error e, std::string operation, std::vector<vm::Value> args = {}) {
  e.operation = std::move(operation);
  e.args = std::move(args);
  return e;
}

TEST(Message, NamesTheFileOrElseTheOperationAndListsTheArguments) {
  vm::Error base;
  base.subsystem = "BASE";
  base.subcode = 1002;
  base.description = "Alias does not exist";
  // The file name wins over the operation; with neither of them, the description ends the message
  // before " Arguments:".
  const MessageCase cases[] = {
      {"file", missing_table(), "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()"},
      {"file before operation", with(missing_table(), "DBUSEAREA"),
       "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()"},
      {"operation", with(base, "vd"), "Error BASE/1002  Alias does not exist: vd Arguments: ()"},
      {"neither", base, "Error BASE/1002  Alias does not exist Arguments: ()"},
      {"arguments", with(base, "SET", {vm::Value::integer(3), vm::Value::integer(-1)}),
       "Error BASE/1002  Alias does not exist: SET Arguments: (3, -1)"},
      {"argument kinds",
       with(base, "X",
            {vm::Value(), vm::Value::logical(true), vm::Value::number(-2.5), vm::Value::string("vd")}),
       "Error BASE/1002  Alias does not exist: X Arguments: (NIL, .T., -2.5, vd)"},
  };
  for (const MessageCase& c : cases) EXPECT_EQ(message(c.error), c.expected) << c.what;
}

// reset_defaults(false) puts a date format in force in which the empty date shows only its
// slashes, padded with blanks.
TEST(Message, DatesFollowTheDateFormatInForce) {
  settings::reset_defaults(false);
  vm::Error e;
  e.subsystem = "BASE";
  e.subcode = 1099;
  e.description = "Argument error";
  e.args = {vm::Value::date(vm::Date{2460375}), vm::Value::date(vm::Date{})};  // 5 March 2024
  EXPECT_EQ(message(e), "Error BASE/1099  Argument error Arguments: (03/05/24,   /  /  )");
}

using DefaultHandlerTest = ErrorsTest;

// The frames make up the call chain: the innermost one is named in "Error at" and each outer one
// follows as "Called from".
TEST_F(DefaultHandlerTest, QuitLinesAppendTheDosErrorAndNameEveryCallerOutward) {
  vm::OperationFrame outer("MAIN");
  vm::OperationFrame inner("DBUSEAREA");
  vm::Error e = missing_table();
  e.procedure = "DBUSEAREA";
  EXPECT_EQ(quit_lines(e), (std::vector<std::string>{
                               "Error DBFNTX/1001  Open error: k205.dbf Arguments: () (DOS Error 2)",
                               "",
                               "Error at ...: DBUSEAREA(0) in Module: ",
                               "Called from : MAIN(0) in Module: ",
                           }));
  // With an OS code of 0, the "(DOS Error n)" suffix is left off.
  e.os_code = 0;
  EXPECT_EQ(quit_lines(e)[0], "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()");
}

// The button row of the first box shown, blanks trimmed.
std::string button_row(const Snapshot& shot, std::size_t text_lines) {
  // The button row is second from the bottom; with one text line: height 5, top 10, row 13.
  const int height = static_cast<int>(text_lines) + 4;
  std::string row = shot.text((25 - height) / 2 + height - 2);
  // find_first_not_of treats " │" as a set of bytes, so a blank or any byte of the three-byte bar
  // is trimmed from both ends.
  const auto first = row.find_first_not_of(" │");
  const auto last = row.find_last_not_of(" │");
  return row.substr(first, last - first + 1);
}

// Right then Enter chooses the second button: Retry if it is allowed, otherwise Default, and with
// Quit alone, Right wraps back to Quit.
TEST_F(DefaultHandlerTest, TheBoxShowsTheMessageTheDosErrorAndTheButtonsTheErrorAllows) {
  struct Case {
    bool retry, dflt;
    std::string buttons;
  } cases[] = {{false, false, "Quit"},
               {true, false, "Quit    Retry"},
               {false, true, "Quit    Default"},
               {true, true, "Quit    Retry    Default"}};
  install_default_handler({});
  for (const Case& c : cases) {
    RecordingBackend& backend = open_console({key(Key::Right), key(Key::Enter)});
    vm::Error e = driver_error(1012, vm::general::kCorruption, "Corruption detected", "k205.dbf",
                               c.retry ? 0 : 5, c.retry, c.dflt);
    const vm::Answer answer = vm::raise(e);
    EXPECT_EQ(answer, c.retry ? vm::Answer::Retry : c.dflt ? vm::Answer::Default : vm::Answer::Quit)
        << c.buttons;
    ASSERT_EQ(backend.waits.size(), 2u);
    const Snapshot& shot = backend.waits[0];
    const std::size_t lines = c.retry ? 1 : 2;
    // The box is 4 rows taller than its text lines, so one line gives top 10 and two give top 9.
    const int top = (25 - static_cast<int>(lines) - 4) / 2;
    EXPECT_NE(shot.text(top + 1).find("│ Error DBFNTX/1012  Corruption detected: k205.dbf Arguments: () │"),
              std::string::npos);
    if (lines == 2) {
      EXPECT_NE(shot.text(top + 2).find("│ (DOS Error 5) "), std::string::npos);
    }
    EXPECT_EQ(button_row(shot, lines), c.buttons);
  }
}

TEST_F(DefaultHandlerTest, RetryAndDefaultReturnWithTheScreenAsItWasAndNothingWritten) {
  install_default_handler({});
  // Right and Enter answer Retry, and the letter d answers Default at once.
  for (const auto& [keys, expected] :
       {std::pair{std::vector<KeyEvent>{key(Key::Right), key(Key::Enter)}, vm::Answer::Retry},
        std::pair{std::vector<KeyEvent>{letter(U'd')}, vm::Answer::Default}}) {
    open_console(keys);
    // The text and the cursor are set before the snapshot, so both must survive the box.
    console::write_at({10, 10}, "Espere, ...", console::kWhiteOnBlack);
    console::set_cursor({10, 21});
    const Snapshot before = snapshot();
    EXPECT_EQ(vm::raise(missing_table()), expected);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(vm::quit_requested());
    EXPECT_EQ(vm::error_level(), 0);
    // A Retry or a Default writes no error log.
    EXPECT_FALSE(std::filesystem::exists("error.log"));
  }
}

// "Quit" from the box, with //NOALERT, and on a console that no key can reach: the same lines from
// the cursor, each after a line break, then one more; the error log; error level 1; a quit.
struct QuitCase {
  // boxes is the number of waits expected, which is the number of times a box was shown.
  const char* what;
  bool no_alert;
  bool interactive;
  std::vector<KeyEvent> keys;
  std::size_t boxes;
};

class QuitEnding : public ErrorsTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitEnding, WritesTheLinesTheErrorLogAndSetsErrorLevel1) {
  const QuitCase& c = GetParam();
  RecordingBackend& backend = open_console(c.keys, 25, 80, c.interactive);
  install_default_handler({c.no_alert});
  console::write_at({10, 10}, "Espere, ...", console::kWhiteOnBlack);
  console::set_cursor({10, 21});
  vm::OperationFrame main_frame("MAIN");
  vm::OperationFrame operation("DBUSEAREA");

  // Every case must end in Quit, whether it was chosen in the box or reached without one.
  EXPECT_EQ(vm::raise(missing_table()), vm::Answer::Quit);
  EXPECT_EQ(backend.waits.size(), c.boxes);
  EXPECT_TRUE(vm::quit_requested());
  EXPECT_EQ(vm::error_level(), 1);
  const Snapshot shot = snapshot();
  // Row 10 keeps its text, because the lines of "Quit" begin with a line break after the cursor at
  // (10, 21).
  EXPECT_EQ(shot.text(10).substr(0, 21), "          Espere, ...");
  const std::vector<std::string> lines{
      "Error DBFNTX/1001  Open error: k205.dbf Arguments: () (DOS Error 2)", "",
      "Error at ...: DBUSEAREA(0) in Module:", "Called from : MAIN(0) in Module:", ""};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string row = shot.text(11 + static_cast<int>(i));
    // Rows are 80 wide, so trailing blanks are cut before comparing.
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, lines[i]) << "row " << 11 + i;
  }
  // The four lines fill rows 11 to 14, and the extra line break leaves the cursor at the start of
  // row 15.
  EXPECT_EQ(shot.cursor, (Position{15, 0}));
  const std::string log = read_file("error.log");
  EXPECT_NE(log.find("\r\nMessage: Error DBFNTX/1001  Open error: k205.dbf Arguments: ()\r\n"),
            std::string::npos);
  // The log's screen holds the lines, but not the last line break's empty row.
  EXPECT_NE(log.find("\r\nError at ...: DBUSEAREA(0) in Module:\r\nCalled from : MAIN(0) in Module:\r\n"),
            std::string::npos);
}

// TheTerminalGoesAway scripts no keys, so its one wait returns EndOfInput, which is taken as Quit.
INSTANTIATE_TEST_SUITE_P(
    DefaultHandler, QuitEnding,
    ::testing::Values(QuitCase{"EnterInTheBox", false, true, {key(Key::Enter)}, 1},
                      QuitCase{"NoAlertShowsNoBox", true, true, {key(Key::Right), key(Key::Enter)}, 0},
                      QuitCase{"NoKeyCanArrive", false, false, {key(Key::Right), key(Key::Enter)}, 0},
                      QuitCase{"TheTerminalGoesAway", false, true, {}, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// An open error with OS code 32 that may be defaulted is answered with Default at once: no box, no
// log and no quit, with or without //NOALERT.
TEST_F(DefaultHandlerTest, AnOpenRefusedWithCode32FailsSilentlyAndSetsTheNetworkErrorFlag) {
  for (const bool no_alert : {false, true}) {
    RecordingBackend& backend = open_console({key(Key::Enter)});
    install_default_handler({no_alert});
    // The flag is cleared before each raise, so that network_error shows what this one raise did.
    tables::reset_for_tests();
    const Snapshot before = snapshot();
    vm::Error refused = driver_error(1002, vm::general::kOpen, "Open error", "k205.dbt", 32, true, true);
    EXPECT_EQ(vm::raise(refused), vm::Answer::Default);
    EXPECT_TRUE(tables::network_error());
    EXPECT_TRUE(backend.waits.empty());
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(vm::quit_requested());
    EXPECT_FALSE(std::filesystem::exists("error.log"));
  }
}

// Code 32 is shown when the error is a write error, or an open error that cannot be defaulted;
// Right and Enter lead to two waits, and the flag stays clear.
TEST_F(DefaultHandlerTest, Code32IsShownWhenTheErrorIsNoOpenOrCannotBeDefaulted) {
  install_default_handler({});
  const vm::Error shown[] = {
      driver_error(1011, vm::general::kWrite, "Write error", "k205.dbf", 32, false, false),
      driver_error(1001, vm::general::kOpen, "Open error", "k205.dbf", 32, true, false),
  };
  for (const vm::Error& e : shown) {
    RecordingBackend& backend = open_console({key(Key::Right), key(Key::Enter)});
    tables::reset_for_tests();
    vm::raise(e);
    EXPECT_EQ(backend.waits.size(), 2u) << e.subcode;
    EXPECT_FALSE(tables::network_error());
  }
}

}  // namespace
}  // namespace quentar::errors::testing

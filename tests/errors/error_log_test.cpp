// The error log: its sections in order, lines ending in CR LF, the date format in force, the 70
// setting lines, the work areas 1 to 600, the screen dump, and a log that cannot be created.
#include "platform/errors/error_log.h"

#include <map>

#include "tests/errors/errors_fixture.h"
#include "tools/tablegen/table_builder.h"

namespace quentar::errors::testing {
namespace {

vm::Error missing_table() {
  vm::Error e;
  e.subsystem = "DBFNTX";
  e.general_code = vm::general::kOpen;
  e.subcode = 1001;
  e.description = "Open error";
  e.file_name = "k205.dbf";
  e.os_code = 2;
  e.can_retry = true;
  e.can_default = true;
  e.procedure = "DBUSEAREA";
  return e;
}

// The settings as MAIN leaves them.
void main_settings() {
  // Each setting goes through ops::set, as procedure code would set it.
  const auto s = [](int n, vm::Value v) { set(n, std::move(v)); };
  const auto text = [](const char* t) { return vm::Value::string(t); };
  s(settings::kConsole, text("ON"));
  s(settings::kDeleted, text("ON"));
  s(settings::kWrap, text("ON"));
  s(settings::kIntensity, text("ON"));
  s(settings::kEscape, text("ON"));
  s(settings::kScoreboard, text("OFF"));
  s(settings::kBell, text("OFF"));
  s(settings::kExact, text("OFF"));
  s(settings::kDevice, text("SCREEN"));
  s(settings::kPrinter, text("OFF"));
  s(settings::kConfirm, text("OFF"));
  s(settings::kDecimals, vm::Value::integer(5));
  s(settings::kDateFormat, text("dd/mm/yy"));
  std::vector<vm::Value> on{text("ON")};
  // CENTURY is set through its own operation with the argument ON, not by number.
  vm::Call century{on, {}};
  ops::set_century(century);
  s(settings::kDelimiters, text("OFF"));
}

void open_table(std::int64_t area, const std::string& name, const std::string& alias) {
  // Each table has one 8-character field and five records; only the first record is marked '*'.
  tablegen::TableBuilder table(0x03, {{"NAME", 'C', 8, 0}});
  for (int i = 0; i < 5; ++i) table.add(i == 0 ? '*' : ' ', {"n" + std::to_string(i)});
  table.write(std::filesystem::current_path(), name);
  // The area is selected first, so that dbusearea opens the table in it.
  call(ops::dbselectarea, {vm::Value::integer(area)});
  call(ops::dbusearea,
                   {vm::Value::logical(false), vm::Value(), vm::Value::string(name),
                    vm::Value::string(alias), vm::Value::logical(false), vm::Value::logical(false),
                    vm::Value(), vm::Value()});
  // A failed open stops this helper only; the test that called it goes on.
  ASSERT_NE(tables::table_in(static_cast<std::uint16_t>(area)), nullptr) << name;
}

// The lines of the section that starts with heading, up to the next empty line.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& heading) {
  // Finds the heading, checks that an empty line comes before it, and returns the lines up to the
  // next empty one, or up to the end.
  auto it = std::find(lines.begin(), lines.end(), heading);
  EXPECT_NE(it, lines.end()) << heading;
  if (it == lines.end()) return {};
  EXPECT_EQ(*(it - 1), "") << heading;
  return {it + 1, std::find(it + 1, lines.end(), std::string())};
}

using ErrorLogTest = ErrorsTest;

TEST_F(ErrorLogTest, ListsEverySectionInOrderWithCrLfLines) {
  // No keys and no interactive console, so nothing ever waits.
  open_console({}, 25, 80, false);
  // DELETED is ON before the tables open, so each one is positioned past its first record, the one
  // marked '*', and the log lists record 2.
  main_settings();
  open_table(1, "k205", "vd");
  open_table(3, "k206", "k206");
  open_table(600, "k600", "last");
  // Area 601 is opened, but the log lists areas 1 to 600 only.
  open_table(601, "k601", "beyond");
  call(ops::dbskip, {vm::Value::integer(2)});  // area 601: record 4
  // Area 3 is selected last, so the log reports it as the current area.
  call(ops::dbselectarea, {vm::Value::integer(3)});
  console::write_at({10, 10}, "Espere, ...", console::kWhiteOnBlack);
  console::write_at({12, 0}, "Error at ...: DBUSEAREA(0) in Module:", console::kWhiteOnBlack);
  vm::OperationFrame main_frame("MAIN");
  vm::OperationFrame operation("DBUSEAREA");

  const std::vector<std::string> lines = crlf_lines(error_log_text(missing_table()));
  ASSERT_GT(lines.size(), 12u);
  // The first eleven lines are the head; most of its values come from FixedServices.
  const std::vector<std::string> head(lines.begin(), lines.begin() + 11);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "Date: 05/03/2024", "Time: 14:07:09", "Application: /opt/quentar/quentar",
                      "Workstation: station7", "Free memory: 123456 KB", "Drive: ",
                      "Folder: /data/work", "Operating system: TestOS 1.2",
                      "Run-time: QUENTAR run-time 1.0", head[9], "Current area: 3"}));
  // The compiler line varies, so it is only checked for its label and some text after it.
  EXPECT_TRUE(head[9].starts_with("Compiler: ") && head[9].size() > 12) << head[9];

  const std::vector<std::string> settings_lines = section(lines, "Settings");
  ASSERT_EQ(settings_lines.size(), 70u);
  std::map<std::string, std::string> values;
  for (const std::string& line : settings_lines) {
    const auto colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    values[line.substr(0, colon)] = line.substr(colon + 2);
  }
  // The map would have fewer keys if two lines shared a label.
  EXPECT_EQ(values.size(), 70u);  // every label its own
  EXPECT_TRUE(settings_lines.front().starts_with("EXACT: "));
  EXPECT_EQ(settings_lines.back(), "CENTURY: .T.");
  // The log shows DATEFORMAT as DD/MM/YYYY although it was set to dd/mm/yy, with CENTURY ON in
  // force.
  const std::map<std::string, std::string> given_by_main{
      {"CONSOLE", ".T."}, {"DELETED", ".T."},     {"WRAP", ".T."},        {"INTENSITY", ".T."},
      {"ESCAPE", ".T."},  {"SCOREBOARD", ".F."},  {"BELL", ".F."},        {"EXACT", ".F."},
      {"DEVICE", "SCREEN"}, {"PRINTER", ".F."},   {"CONFIRM", ".F."},     {"DECIMALS", "5"},
      {"DATEFORMAT", "DD/MM/YYYY"}, {"CENTURY", ".T."}, {"DELIMETERS", ".F."}, {"EXCLUSIVE", ".T."}};
  // A label missing from the log reads as an empty value here and fails the comparison.
  for (const auto& [name, value] : given_by_main) EXPECT_EQ(values[name], value) << name;

  EXPECT_EQ(section(lines, "Work areas"),
            (std::vector<std::string>{
                R"(Work area 1: alias VD, record 2, filter "", relation "", order 0, key "")",
                R"(Work area 3: alias K206, record 2, filter "", relation "", order 0, key "")",
                R"(Work area 600: alias LAST, record 2, filter "", relation "", order 0, key "")"}));

  EXPECT_EQ(section(lines, "Error"),
            (std::vector<std::string>{
                "Message: Error DBFNTX/1001  Open error: k205.dbf Arguments: ()", "Severity: 2",
                "Subsystem: DBFNTX", "General code: 21", "Subcode: 1001", "Description: Open error",
                "Operation: ", "File name: k205.dbf", "Operating-system code: 2", "May retry: .T.",
                "May default: .T.", "Arguments: ()", "Procedure: DBUSEAREA", "Line: 0", "Module: "}));
  EXPECT_EQ(section(lines, "Call trace"), (std::vector<std::string>{"Called from : MAIN(0) in Module: "}));

  // The screen to its last row that is not blank, each row right-trimmed.
  const auto screen = std::find(lines.begin(), lines.end(), "Screen");
  ASSERT_NE(screen, lines.end());
  // The dump ends at row 12, the last row that is not blank, so 13 rows are expected; blank rows
  // come out empty after trimming.
  std::vector<std::string> rows(13);
  rows[10] = "          Espere, ...";
  rows[12] = "Error at ...: DBUSEAREA(0) in Module:";
  EXPECT_EQ(std::vector<std::string>(screen + 1, lines.end()), rows);
}

TEST_F(ErrorLogTest, TheDateFollowsTheDateFormatInForce) {
  // Under the fixture's defaults the date reads month first with two-digit years; main_settings
  // then turns it to day first with the century.
  EXPECT_EQ(crlf_lines(error_log_text(missing_table())).at(0), "Date: 03/05/24");
  main_settings();
  EXPECT_EQ(crlf_lines(error_log_text(missing_table())).at(0), "Date: 05/03/2024");
}

TEST_F(ErrorLogTest, TheScreenDumpKeepsEveryLineOneLine) {
  open_console({}, 25, 80, false);
  // The literal is split so that \x1b does not take in the d; the CR, LF and ESC written to row 0
  // come out as '?'.
  console::write_at({0, 0}, "a\rb\nc\x1b" "d", console::kWhiteOnBlack);
  const std::vector<std::string> lines = crlf_lines(error_log_text(missing_table()));
  // The screen is the last section, and row 0 is its only row that is not blank.
  EXPECT_EQ(lines.back(), "a?b?c?d");
  EXPECT_EQ(*(lines.end() - 2), "Screen");
}

TEST_F(ErrorLogTest, IsCreatedAnewAndNothingIsWrittenOrReportedWhenItCannotBe) {
  std::vector<vm::Error> raised;
  // The handler collects any error raised while writing the log; none may be raised.
  vm::install_error_handler([&](const vm::Error& e) {
    raised.push_back(e);
    return vm::Answer::Default;
  });
  // A long old log must be replaced entirely, not written over in place.
  const std::string old_log(100000, 'x');
  {
    std::ofstream("error.log", std::ios::binary) << old_log;
  }
  write_error_log(missing_table());
  const std::string log = read_file("error.log");
  EXPECT_TRUE(log.starts_with("Date: "));
  // Eleven x's in a row could only be left over from the old content.
  EXPECT_EQ(log.find('x' + std::string(10, 'x')), std::string::npos);
  EXPECT_EQ(log, error_log_text(missing_table()));

  std::filesystem::remove("error.log");
  // A folder named error.log makes the file impossible to create; the write must give up without
  // raising an error and without putting anything into the folder.
  std::filesystem::create_directory("error.log");
  write_error_log(missing_table());
  EXPECT_TRUE(std::filesystem::is_directory("error.log"));
  EXPECT_TRUE(std::filesystem::is_empty("error.log"));
  EXPECT_TRUE(raised.empty());
}

}  // namespace
}  // namespace quentar::errors::testing

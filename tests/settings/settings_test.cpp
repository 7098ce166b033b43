/*
 * These tests check the settings store and its SET and century operations as procedure code
 * reaches them, through helpers that fill a vm::Call and return its result. SetUp installs a
 * RecordingServices object as the OS services, so printer-file writes are captured instead of
 * going to disk. It also installs an error handler that records every raised error and answers
 * Quit, and then resets the defaults. TearDown undoes these steps in reverse order. The tests
 * cover the switch rule, numeric and text settings, the date format and its century flag, the
 * logged list of settings, and when the printer file is open.
 */
#include "platform/settings/settings.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/operations.h"
#include "platform/os/fault_injecting_services.h"
#include "platform/vm/error.h"
#include "platform/vm/executor.h"

namespace quentar::settings {
namespace {

using vm::Value;

Value str(const char* s) { return Value::string(s); }

// Calls an operation as procedure code does and returns its result.
Value call(void (*operation)(vm::Call&), std::vector<Value> args) {
  // The operation reads its arguments from c and leaves its answer in c.result, which starts as
  // nil.
  vm::Call c{args, Value()};
  operation(c);
  return c.result;
}
// With no value, SET only reports the current value; the overload that takes a value also changes
// it.
Value set(int number) { return call(ops::set, {Value::integer(number)}); }
Value set(int number, Value v) { return call(ops::set, {Value::integer(number), std::move(v)}); }
Value set_century() { return call(ops::set_century, {}); }
Value set_century(Value v) { return call(ops::set_century, {std::move(v)}); }

// Records the printer file's writes instead of touching the disk.
class RecordingServices : public os::FaultInjectingServices {
 public:
  // The recorder is built over the platform services and overrides only write_file.
  RecordingServices() : FaultInjectingServices(os::platform_services()) {}
  struct Write {
    std::string path;
    std::string data;
    bool append;
  };
  std::vector<Write> writes;
  // While refuse is set, every write fails with status code 5 and nothing is recorded, so a test
  // can make the printer file impossible to create.
  bool refuse = false;

  os::IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                          bool append) override {
    if (refuse) return os::IoStatus::failure(5);
    // Each write is kept with its path, its bytes and its append flag, so a test can tell a newly
    // created file (append false) from a later append.
    writes.push_back({path, std::string(data.begin(), data.end()), append});
    return os::IoStatus::success();
  }
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::install_services(&recording);
    // The handler answers Quit to every error. A test that raises an error must therefore reset
    // the executor before the next SET, as the negative-number test does inside its loop.
    vm::install_error_handler([this](const vm::Error& e) {
      raised.push_back(e);
      return vm::Answer::Quit;
    });
    // Passing true gives the state the defaults test expects, with kDebug on; passing false turns
    // kDebug off.
    reset_defaults(true);
  }
  void TearDown() override {
    // Teardown runs in reverse order of SetUp: release the settings, remove the handler, clear the
    // executor's pending state, then uninstall the recording services.
    release();
    vm::install_error_handler(nullptr);
    vm::reset_executor_for_tests();
    os::install_services(nullptr);
  }

  // Lines 8 to 27 of MAIN, in their order.
  void run_program_settings() {
    set(kConsole, str("ON"));
    set(kDeleted, str("ON"));
    set(kWrap, str("ON"));
    set(kIntensity, str("ON"));
    set(kEscape, str("ON"));
    set(kScoreboard, str("OFF"));
    set(kBell, str("OFF"));
    set(kExact, str("OFF"));
    set(kDevice, str("SCREEN"));
    set(kPrinter, str("OFF"));
    set(kConfirm, str("OFF"));
    set(kDecimals, Value::integer(5));
    set(kDateFormat, str(set_century().as_logical() ? "dd/mm/yyyy" : "dd/mm/yy"));
    // The date format was set a line earlier while century was still off, so it is "dd/mm/yy".
    // Turning century on then rewrites it to "DD/MM/YYYY", which is the state
    // ProgramSettingsLeaveTheDocumentedState expects.
    set_century(str("ON"));
    set(kDelimiters, str("OFF"));
  }

  RecordingServices recording;
  std::vector<vm::Error> raised;
};

// The cases show the rule. A logical is taken as it is. A string that begins with "ON" in any case
// gives true, and one that begins with "OFF" gives false. Anything else keeps the current value,
// including "O", "", "NO", " ON" with its leading blank, numbers and nil.
TEST_F(SettingsTest, SwitchRule) {
  const struct {
    Value given;
    // These are the expected results when the setting is currently off and currently on. Where the
    // two differ, the value left the setting unchanged.
    bool from_off, from_on;
  } cases[] = {
      {Value::logical(true), true, true},
      {Value::logical(false), false, false},
      {str("ON"), true, true},
      {str("on"), true, true},
      {str("oN"), true, true},
      {str("ONX"), true, true},
      {str("OFF"), false, false},
      {str("off..."), false, false},
      {str("OfFice"), false, false},
      {str("O"), false, true},
      {str(""), false, true},
      {str("OF"), false, true},
      {str("NO"), false, true},
      {str(" ON"), false, true},
      {Value::integer(1), false, true},
      {Value::number(0.0), false, true},
      {Value(), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(switch_value(c.given, false), c.from_off);
    EXPECT_EQ(switch_value(c.given, true), c.from_on);
  }
  // SET applies the same rule and returns the previous value.
  EXPECT_EQ(set(kBell, str("on")).as_logical(), false);
  // "NO" is not a switch word, so the setting stays on, and SET returns the previous value, true.
  EXPECT_EQ(set(kBell, str("NO")).as_logical(), true);
  EXPECT_TRUE(logical(kBell));
  EXPECT_TRUE(set(kBell).as_logical());  // no value: nothing changes
  EXPECT_TRUE(logical(kBell));
}

// Both -1 and -0.5 must raise exactly one BASE argument error with subcode 2020, and the default
// decimals value of 2 must stay in place.
TEST_F(SettingsTest, NegativeNumberIsRefusedWithArgumentError2020AndTheValueKept) {
  for (const Value& negative : {Value::integer(-1), Value::number(-0.5)}) {
    raised.clear();
    // SET returns the value that was in force before the call, even when the new value is refused.
    const Value before = set(kDecimals, negative);
    EXPECT_EQ(before.as_integer(), 2);
    EXPECT_EQ(numeric(kDecimals), 2);
    ASSERT_EQ(raised.size(), 1u);
    const vm::Error& e = raised[0];
    EXPECT_EQ(e.subsystem, "BASE");
    EXPECT_EQ(e.subcode, 2020u);
    EXPECT_EQ(e.general_code, vm::general::kArgument);
    EXPECT_EQ(e.description, "Argument error");
    EXPECT_EQ(e.operation, "SET");
    EXPECT_EQ(e.severity, 2);
    EXPECT_FALSE(e.can_retry);
    EXPECT_FALSE(e.can_default);
    EXPECT_EQ(e.os_code, 0u);
    vm::reset_executor_for_tests();  // the Quit answer left a quit pending
  }
}

// A number given to a numeric setting is truncated, so 5.9 becomes 5. A string given to a numeric
// setting, or an integer given to a text setting, is ignored without raising an error.
TEST_F(SettingsTest, NumbersAreIntegersAndOtherKindsLeaveNumericAndTextUnchanged) {
  set(kDecimals, Value::number(5.9));
  EXPECT_EQ(numeric(kDecimals), 5);
  EXPECT_EQ(set(kDecimals, Value::number(0.0)).as_integer(), 5);
  EXPECT_EQ(numeric(kDecimals), 0);
  set(kDecimals, str("7"));
  EXPECT_EQ(numeric(kDecimals), 0);

  set(kDevice, str("  screen "));  // text is kept as given
  EXPECT_EQ(text(kDevice), "  screen ");
  set(kDevice, Value::integer(3));
  EXPECT_EQ(text(kDevice), "  screen ");
  EXPECT_TRUE(raised.empty());
}

TEST_F(SettingsTest, NumberOutsideTheSettingsChangesNothing) {
  // Setting numbers 0, kHighestNumber + 1 and -3, and the string "4", are all outside the
  // settings, so SET returns nil and changes nothing.
  for (const Value& number : {Value::integer(0), Value::integer(kHighestNumber + 1),
                              Value::integer(-3), str("4")}) {
    EXPECT_TRUE(call(ops::set, {number, str("x")}).is_nil());
  }
  // kHighestNumber itself is a valid setting; it starts off, so SET returns false.
  EXPECT_EQ(set(kHighestNumber, Value::logical(true)).as_logical(), false);
  // A non-integer setting number is truncated, so 4.7 selects setting 4, which answers with the
  // default date format text.
  EXPECT_EQ(call(ops::set, {Value::number(4.7)}).as_string(), "mm/dd/yy");
}

TEST_F(SettingsTest, DefaultsBeforeMain) {
  for (int on : {kConsole, kIntensity, kEscape, kScoreboard, kCancel, kExclusive, kHardCommit,
                 kDefExtensions, kDebug}) {
    EXPECT_TRUE(logical(on)) << on;
  }
  for (int off : {kDeleted, kWrap, kBell, kExact, kPrinter, kConfirm, kDelimiters}) {
    EXPECT_FALSE(logical(off)) << off;
  }
  EXPECT_EQ(numeric(kDecimals), 2);
  EXPECT_EQ(numeric(kTypeahead), 50);
  EXPECT_EQ(text(kDevice), "SCREEN");
  EXPECT_EQ(text(kDateFormat), "mm/dd/yy");
  EXPECT_EQ(text(kColor), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_EQ(text(kPath), "");
  EXPECT_EQ(text(kDefault), "");
  EXPECT_FALSE(century());
  EXPECT_FALSE(output_to_printer());

  // Resetting with false leaves kDebug off, unlike the reset that SetUp performs.
  reset_defaults(false);
  EXPECT_FALSE(logical(kDebug));
}

TEST_F(SettingsTest, ProgramSettingsLeaveTheDocumentedState) {
  run_program_settings();
  EXPECT_EQ(text(kDateFormat), "DD/MM/YYYY");
  EXPECT_TRUE(century());
  EXPECT_TRUE(logical(kDeleted));
  EXPECT_TRUE(logical(kWrap));
  EXPECT_FALSE(logical(kScoreboard));
  EXPECT_EQ(numeric(kDecimals), 5);
  EXPECT_TRUE(logical(kConsole));
  EXPECT_EQ(text(kDevice), "SCREEN");
  EXPECT_FALSE(output_to_printer());
  // Device stays SCREEN and printer stays OFF throughout, so the printer file is never opened.
  EXPECT_TRUE(recording.writes.empty());  // no printer file was made
  EXPECT_TRUE(raised.empty());
  // Once century is on, the format "DD/MM/YYYY" puts the day first and shows all four year digits.
  EXPECT_EQ(format_date(2024, 3, 5), "05/03/2024");
}

// Century is on exactly when the first run of Y letters, in any case, is at least four long. Later
// runs are ignored, and a format with no Y gives off.
TEST_F(SettingsTest, DateFormatDecidesCentury) {
  const struct {
    const char* format;
    bool century;
  } cases[] = {
      {"dd/mm/yy", false},   {"dd/mm/yyyy", true},  {"YYYY.MM.DD", true}, {"yYyYy", true},
      {"dd/mm/yyy", false},  {"yy/mm/yyyy", false},  // only the first run counts
      {"dd/mm", false},      {"", false},
  };
  for (const auto& c : cases) {
    set(kDateFormat, str(c.format));
    EXPECT_EQ(century(), c.century) << c.format;
    EXPECT_EQ(text(kDateFormat), c.format);  // stored unchanged
  }
}

// Changing century makes the whole format uppercase and resizes the first run of Y letters, to
// YYYY when century is turned on and to YY when it is turned off. If the format has no Y, YYYY is
// put in front. The "é" in the last case passes through unchanged.
TEST_F(SettingsTest, CenturyChangeRewritesTheDateFormat) {
  const struct {
    const char* format;
    const char* century_value;
    const char* rewritten;
  } cases[] = {
      {"dd/mm/yy", "ON", "DD/MM/YYYY"},
      {"yyyy-mm-dd", "off", "YY-MM-DD"},
      {"yy/mm/yy", "ON", "YYYY/MM/YY"},  // only the first run
      {"dd.mm", "ON", "YYYYDD.MM"},      // no Y: the year letters go in front
      {"yyy.mm.dd é", "ON", "YYYY.MM.DD é"},
  };
  for (const auto& c : cases) {
    set(kDateFormat, str(c.format));
    const bool was = century();
    // Like SET, the century operation returns the previous value.
    EXPECT_EQ(set_century(str(c.century_value)).as_logical(), was);
    EXPECT_EQ(text(kDateFormat), c.rewritten) << c.format;
    EXPECT_NE(century(), was);
  }
}

// When the value leaves century as it is ("OFF" or false, or "X" and 1, which keep the current
// value), the format is not rewritten at all. The lowercase text therefore survives.
TEST_F(SettingsTest, CenturyGivenItsOwnValueChangesNothing) {
  set(kDateFormat, str("dd/mm/yy"));
  for (const Value& same : {str("OFF"), Value::logical(false), str("X"), Value::integer(1)}) {
    EXPECT_FALSE(set_century(same).as_logical());
    EXPECT_EQ(text(kDateFormat), "dd/mm/yy");  // not even the case
    EXPECT_FALSE(century());
  }
  EXPECT_FALSE(set_century().as_logical());  // a question, no change
  EXPECT_EQ(text(kDateFormat), "dd/mm/yy");
}

// Each run of d, m or y letters prints that value in exactly as many digits as the run is long.
// Short values are padded with zeros and long ones keep their low digits. For example, "d-m-y"
// gives "5-3-4", "ddd" gives "005" and "YY" gives "24". Other characters are copied as they are.
TEST_F(SettingsTest, DatesInTheFormatInForce) {
  EXPECT_EQ(format_date(2024, 3, 5), "03/05/24");  // the default "mm/dd/yy"
  const struct {
    const char* format;
    const char* date;
  } cases[] = {
      {"DD/MM/YYYY", "05/03/2024"}, {"yyyy.mm.dd", "2024.03.05"}, {"d-m-y", "5-3-4"},
      {"YY", "24"}, {"ddd", "005"}, {"[dd]", "[05]"},
  };
  for (const auto& c : cases) {
    set(kDateFormat, str(c.format));
    EXPECT_EQ(format_date(2024, 3, 5), c.date) << c.format;
  }
  set(kDateFormat, str("DD/MM/YYYY"));
  // A year below 1000 is zero-padded to four digits under YYYY, giving "0999".
  EXPECT_EQ(format_date(999, 12, 31), "31/12/0999");
}

// The logged entry for setting number n is at index n-1, and its name is exactly as listed.
// Logicals log as ".T." or ".F.", numbers as digits and text as stored. The entry at index 69 is
// CENTURY.
TEST_F(SettingsTest, LoggedSettingsAreSeventyUniqueLinesNamingWhatMainSets) {
  run_program_settings();
  std::set<std::string> names;
  // The 70 names must be distinct and none may be empty.
  for (int i = 0; i < kLoggedSettings; ++i) names.insert(logged_name(i));
  EXPECT_EQ(names.size(), 70u);
  EXPECT_EQ(names.count(""), 0u);
  EXPECT_EQ(logged_name(69), "CENTURY");

  const struct {
    int number;
    const char* name;
    const char* value;
  } set_by_main[] = {
      {kConsole, "CONSOLE", ".T."},      {kDeleted, "DELETED", ".T."},
      {kWrap, "WRAP", ".T."},            {kIntensity, "INTENSITY", ".T."},
      {kEscape, "ESCAPE", ".T."},        {kScoreboard, "SCOREBOARD", ".F."},
      {kBell, "BELL", ".F."},            {kExact, "EXACT", ".F."},
      {kDevice, "DEVICE", "SCREEN"},     {kPrinter, "PRINTER", ".F."},
      {kConfirm, "CONFIRM", ".F."},      {kDecimals, "DECIMALS", "5"},
      {kDateFormat, "DATEFORMAT", "DD/MM/YYYY"}, {kDelimiters, "DELIMETERS", ".F."},
  };
  for (const auto& s : set_by_main) {
    EXPECT_EQ(logged_name(s.number - 1), s.name);
    EXPECT_EQ(logged_value(s.number - 1), s.value) << s.name;
  }
  EXPECT_EQ(logged_value(69), ".T.");
  EXPECT_EQ(logged_name(67), "HARDCOMMIT");
  EXPECT_EQ(logged_value(67), ".T.");
  EXPECT_EQ(logged_name(68), "DEFEXTENSIONS");
  EXPECT_EQ(logged_value(68), ".T.");
}

// Setting the device to printer, in any case, creates the printer file (default name "PRN") with a
// non-appending write, and later printer writes append to it. The file stays open while either the
// device is PRINTER or PRINTER is ON. Output goes to the printer only while the device is PRINTER.
TEST_F(SettingsTest, PrinterFileIsOpenWhileDeviceIsPrinterOrPrinterIsOn) {
  set(kDevice, str("printer"));
  ASSERT_EQ(recording.writes.size(), 1u);
  EXPECT_EQ(recording.writes[0].path, "PRN");
  EXPECT_FALSE(recording.writes[0].append);  // made anew
  EXPECT_TRUE(printer_is_open);
  EXPECT_TRUE(output_to_printer());
  ASSERT_TRUE(printer_write("page"));
  EXPECT_EQ(recording.writes.back().data, "page");
  EXPECT_TRUE(recording.writes.back().append);

  set(kPrinter, str("ON"));  // already open: not made again
  set(kDevice, str("SCREEN"));
  EXPECT_FALSE(output_to_printer());  // open, but output goes to the screen
  const std::size_t writes = recording.writes.size();
  set(kPrinter, str("OFF"));  // now closed
  EXPECT_FALSE(printer_is_open);
  // A write while the file is closed still reports success but writes nothing.
  EXPECT_TRUE(printer_write("lost"));
  EXPECT_EQ(recording.writes.size(), writes);

  set(kPrintFile, str("report.txt"));
  set(kPrinter, Value::logical(true));
  // The print file name is read when the file is next opened, so the new file gets the name
  // "report.txt".
  EXPECT_EQ(recording.writes.back().path, "report.txt");
}

// When the printer file cannot be created, output stays on the screen. Nothing is remembered about
// the failure, so the next request tries to open the file again.
TEST_F(SettingsTest, PrinterFileThatCannotBeMadeLeavesOutputOnTheScreen) {
  recording.refuse = true;
  set(kDevice, str("PRINTER"));
  EXPECT_FALSE(printer_is_open);
  EXPECT_FALSE(output_to_printer());
  recording.refuse = false;
  set(kPrinter, str("ON"));  // tried again when asked again
  EXPECT_TRUE(output_to_printer());
}

}  // namespace
}  // namespace quentar::settings

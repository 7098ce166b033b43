/*
 * Holds the numbered settings and CENTURY in one store built on first use, and implements the SET
 * and __SETCENTURY operations over it. Every slot starts neutral (false, 0 or "" by its kind), and
 * reset_defaults then writes the start values. Each change through SET, __SETCENTURY or
 * reset_defaults fetches its slot with changing_slot, which moves changes_so_far; a reset to
 * neutral moves it once. Reads check the range and kind and fall back to false, 0 or "". Setting
 * DEVICE to "PRINTER" or turning on the PRINTER switch opens the printer file through
 * update_printer, and release() closes it and forgets all values.
 */
#include "platform/settings/settings.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/operations.h"
#include "platform/vm/error.h"

namespace quentar::settings {
// Only grows: once per changing_slot call and once per reset to neutral.
std::uint64_t changes_so_far = 0;
// Kept in step with Store::printer_path by close_printer and update_printer.
bool printer_is_open = false;

namespace {

enum class Kind { kSwitch, kNumeric, kText };

// kind is fixed by make_neutral from kDefinitions and decides how SET converts a new value, so
// value always holds a Value of that kind.
struct Setting {
  Kind kind = Kind::kSwitch;
  vm::Value value = vm::Value::logical(false);
};

struct Definition {
  int number;
  std::string_view name;
  Kind kind;
};

// Every setting with a known meaning. The others, up to kHighestNumber, are switches; numbers
// 48 to 67 are still listed in the error log, as SETTING_nn.
constexpr Definition kDefinitions[] = {
    {kExact, "EXACT", Kind::kSwitch},
    {kFixed, "FIXED", Kind::kSwitch},
    {kDecimals, "DECIMALS", Kind::kNumeric},
    {kDateFormat, "DATEFORMAT", Kind::kText},
    {kEpoch, "EPOCH", Kind::kNumeric},
    {kPath, "PATH", Kind::kText},
    {kDefault, "DEFAULT", Kind::kText},
    {kExclusive, "EXCLUSIVE", Kind::kSwitch},
    {kSoftSeek, "SOFTSEEK", Kind::kSwitch},
    {kUnique, "UNIQUE", Kind::kSwitch},
    {kDeleted, "DELETED", Kind::kSwitch},
    {kCancel, "CANCEL", Kind::kSwitch},
    {kDebug, "DEBUG", Kind::kSwitch},
    {kTypeahead, "TYPEAHEAD", Kind::kNumeric},
    {kColor, "COLOR", Kind::kText},
    {kCursor, "CURSOR", Kind::kNumeric},
    {kConsole, "CONSOLE", Kind::kSwitch},
    {kAlternate, "ALTERNATE", Kind::kSwitch},
    {kAltFile, "ALTFILE", Kind::kText},
    {kDevice, "DEVICE", Kind::kText},
    {kExtra, "EXTRA", Kind::kSwitch},
    {kExtraFile, "EXTRAFILE", Kind::kText},
    {kPrinter, "PRINTER", Kind::kSwitch},
    {kPrintFile, "PRINTFILE", Kind::kText},
    {kMargin, "MARGIN", Kind::kNumeric},
    {kBell, "BELL", Kind::kSwitch},
    {kConfirm, "CONFIRM", Kind::kSwitch},
    {kEscape, "ESCAPE", Kind::kSwitch},
    {kInsert, "INSERT", Kind::kSwitch},
    {kExit, "EXIT", Kind::kSwitch},
    {kIntensity, "INTENSITY", Kind::kSwitch},
    {kScoreboard, "SCOREBOARD", Kind::kSwitch},
    {kDelimiters, "DELIMETERS", Kind::kSwitch},
    {kDelimChars, "DELIMCHARS", Kind::kText},
    {kWrap, "WRAP", Kind::kSwitch},
    {36, "MESSAGE", Kind::kNumeric},
    {37, "MCENTER", Kind::kSwitch},
    {38, "SCROLLBREAK", Kind::kSwitch},
    {39, "EVENTMASK", Kind::kNumeric},
    {40, "VIDEOMODE", Kind::kNumeric},
    {41, "MBLOCKSIZE", Kind::kNumeric},
    {42, "MFILEEXT", Kind::kText},
    {43, "STRICTREAD", Kind::kSwitch},
    {44, "OPTIMIZE", Kind::kSwitch},
    {45, "AUTOPEN", Kind::kSwitch},
    {46, "AUTORDER", Kind::kNumeric},
    {47, "AUTOSHARE", Kind::kNumeric},
    {kHardCommit, "HARDCOMMIT", Kind::kSwitch},
    {kDefExtensions, "DEFEXTENSIONS", Kind::kSwitch},
};

struct Store {
  Store();
  std::array<Setting, kHighestNumber + 1> settings;  // index 0 unused
  bool century = false;
  std::string printer_path;  // of the open printer file (printer_is_open)
};

// The store, made on first use; the pointer beside it keeps the check on every read to one load.
constinit Store* store_made = nullptr;

// The function-local static is built once, with the language's thread-safe initialisation, and its
// constructor neutralises every slot; store_made then short-cuts later calls.
Store& make_store() {
  static Store instance;
  store_made = &instance;
  return instance;
}

Store& store() { return store_made != nullptr ? *store_made : make_store(); }

// A linear search of kDefinitions; a number without an entry yields nullptr and is then treated as
// a switch.
const Definition* definition(int number) {
  for (const Definition& d : kDefinitions) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

bool in_range(int number) { return number >= 1 && number <= kHighestNumber; }

vm::Value neutral(Kind kind) {
  switch (kind) {
    case Kind::kSwitch: return vm::Value::logical(false);
    case Kind::kNumeric: return vm::Value::integer(0);
    case Kind::kText: return vm::Value::string("");
  }
  return {};
}

// Gives each slot from 1 to kHighestNumber its kind and neutral value, and clears CENTURY; the
// counter moves once for the whole reset, not once per slot.
void make_neutral(Store& s) {
  for (int n = 1; n <= kHighestNumber; ++n) {
    const Definition* d = definition(n);
    const Kind kind = d != nullptr ? d->kind : Kind::kSwitch;
    s.settings[static_cast<std::size_t>(n)] = {kind, neutral(kind)};
  }
  s.century = false;
  ++changes_so_far;
}

Store::Store() { make_neutral(*this); }

void reset_to_neutral() { make_neutral(store()); }

Setting& slot(int number) { return store().settings[static_cast<std::size_t>(number)]; }

// The slot of a setting about to change.
Setting& changing_slot(int number) {
  Setting& changing = slot(number);
  ++changes_so_far;
  return changing;
}

// Only ASCII a to z are folded; other bytes pass through unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only text is folded, so upper_prefix must already be in capitals.
bool starts_with_folded(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (upper(text[i]) != upper_prefix[i]) return false;
  }
  return true;
}

void close_printer() {
  printer_is_open = false;
  store().printer_path.clear();
}

// The start of the first run of Y letters (either case) in format and its length.
std::pair<std::size_t, std::size_t> first_year_run(std::string_view format) {
  const std::size_t start = format.find_first_of("Yy");
  // With no Y at all, the start is format.size() and the length is 0, which rewrite_for_century
  // reads as a missing run.
  if (start == std::string_view::npos) return {format.size(), 0};
  std::size_t end = start;
  while (end < format.size() && upper(format[end]) == 'Y') ++end;
  return {start, end - start};
}

std::string digits(int number, std::size_t width) {
  // The sign is dropped, and the number is zero-padded but never cut: digits(7, 3) is "007" and
  // digits(2024, 2) is "2024".
  std::string text = std::to_string(std::llabs(static_cast<long long>(number)));
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// DATE FORMAT rewritten for CENTURY: letters to capitals, the first run of Y made four or two
// long; a format without Y gets the year letters in front.
std::string rewrite_for_century(std::string_view format, bool on) {
  std::string out;
  out.reserve(format.size() + 4);
  for (char c : format) out += upper(c);
  const auto [start, length] = first_year_run(out);
  // "mm/dd/yy" with on gives "MM/DD/YYYY"; "dd.mm" with on gives "YYYYDD.MM", because a missing
  // run is replaced at position 0 with length 0, which inserts it.
  out.replace(length == 0 ? 0 : start, length, on ? "YYYY" : "YY");
  return out;
}

void update_printer() {
  Store& s = store();
  // The file is opened or closed only when this wish changes, so a new PRINTFILE set while a file
  // is open is used only after that file has been closed.
  const bool wanted = device_is_printer() || logical(kPrinter);
  if (wanted && !printer_is_open) {
    const std::string& named = text(kPrintFile);
    std::string path = named.empty() ? std::string("PRN") : named;
    // The printer file starts empty; when it cannot be made, output stays on the screen.
    if (os::services().write_file(path, {}, false)) {
      printer_is_open = true;
      s.printer_path = std::move(path);
    }
  } else if (!wanted && printer_is_open) {
    close_printer();
  }
}

}  // namespace

void reset_defaults(bool debugger_present) {
  // The printer is closed before the values are neutralised, so no file stays open under the new
  // defaults; each default then moves the counter through changing_slot.
  close_printer();
  reset_to_neutral();
  auto set_logical = [](int n, bool on) { changing_slot(n).value = vm::Value::logical(on); };
  auto set_number = [](int n, std::int64_t v) { changing_slot(n).value = vm::Value::integer(v); };
  auto set_text = [](int n, const char* t) { changing_slot(n).value = vm::Value::string(t); };

  set_logical(kConsole, true);
  set_logical(kIntensity, true);
  set_logical(kEscape, true);
  set_logical(kScoreboard, true);
  set_logical(kCancel, true);
  set_logical(kDebug, debugger_present);
  set_logical(kExclusive, true);
  set_logical(kHardCommit, true);
  set_logical(kDefExtensions, true);
  set_number(kDecimals, 2);
  set_number(kTypeahead, 50);
  set_text(kDateFormat, "mm/dd/yy");
  set_text(kDevice, "SCREEN");
  set_text(kColor, "W/N,N/W,N/N,N/N,N/W");
}

bool logical(int number) {
  if (!in_range(number)) return false;
  const vm::Value& v = slot(number).value;
  return v.is_logical() && v.as_logical();
}

std::int64_t numeric(int number) {
  if (!in_range(number)) return 0;
  const vm::Value& v = slot(number).value;
  // Only an Integer counts; SET stores numeric settings as integers, so a Double never gets there
  // through SET.
  return v.kind() == vm::Value::Kind::Integer ? v.as_integer() : 0;
}

const std::string& text(int number) {
  static const std::string empty;
  if (!in_range(number)) return empty;
  const vm::Value& v = slot(number).value;
  return v.is_string() ? v.as_string() : empty;
}

// Out of range gives a default-constructed Value; in range, the slot's value.
vm::Value value(int number) { return in_range(number) ? slot(number).value : vm::Value(); }

bool century() { return store().century; }


std::string format_date(int year, int month, int day) {
  const std::string& format = text(kDateFormat);
  std::string out;
  std::size_t i = 0;
  while (i < format.size()) {
    const char letter = upper(format[i]);
    std::size_t end = i;
    while (end < format.size() && upper(format[end]) == letter) ++end;
    const std::size_t run = end - i;
    if (letter == 'Y') {
      const std::string full = digits(year, 4);
      // A short year run keeps the last digits, so 2024 with "yy" gives "24"; a run of five gives
      // "02024" through zero padding.
      out += run < full.size() ? full.substr(full.size() - run) : digits(year, run);
    } else if (letter == 'M') {
      out += digits(month, run);
    } else if (letter == 'D') {
      out += digits(day, run);
    } else {
      // Any other run, such as "/" or "-", is copied as written.
      out.append(format, i, run);
    }
    i = end;
  }
  return out;
}

bool switch_value(const vm::Value& given, bool current) {
  if (given.is_logical()) return given.as_logical();
  if (!given.is_string()) return current;
  const std::string& s = given.as_string();
  // Prefixes only: "ONE" counts as ON and "OFFLINE" as OFF, while "O" or "YES" keep current.
  if (starts_with_folded(s, "ON")) return true;
  if (starts_with_folded(s, "OFF")) return false;
  return current;
}

bool device_is_printer() {
  const std::string& device = text(kDevice);
  // Together with the size check this is equality without regard to case, so "PRINTERS" does not
  // match.
  return device.size() == 7 && starts_with_folded(device, "PRINTER");
}

os::IoStatus printer_write(std::string_view text) {
  if (!printer_is_open) return os::IoStatus::success();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return os::services().write_file(store().printer_path, {bytes, text.size()}, true);
}

int logged_number(int i) {
  constexpr int kNumbered = 67;
  // Indexes 0 to 66 map to settings 1 to 67, index 67 to HARDCOMMIT and index 68 to DEFEXTENSIONS;
  // index 69 (CENTURY) and anything outside 0 to 68 give 0.
  if (i < 0 || i >= kLoggedSettings - 1) return 0;
  if (i < kNumbered) return i + 1;
  return i == kNumbered ? kHardCommit : kDefExtensions;
}

std::string logged_name(int i) {
  // CENTURY is answered before the number lookup, since its number is 0 and would otherwise give
  // an empty name.
  if (i == kLoggedSettings - 1) return "CENTURY";
  const int number = logged_number(i);
  if (number == 0) return "";
  if (const Definition* d = definition(number)) return std::string(d->name);
  return "SETTING_" + std::to_string(number);
}

std::string logged_value(int i) {
  if (i == kLoggedSettings - 1) return century() ? ".T." : ".F.";
  const int number = logged_number(i);
  if (number == 0) return "";
  const vm::Value v = value(number);
  if (v.is_logical()) return v.as_logical() ? ".T." : ".F.";
  if (v.kind() == vm::Value::Kind::Integer) return std::to_string(v.as_integer());
  if (v.is_string()) return v.as_string();
  return "";
}

// Leaves every setting neutral rather than at its defaults; only reset_defaults brings the start
// values back.
void release() {
  close_printer();
  reset_to_neutral();
}

}  // namespace quentar::settings

namespace quentar::ops {
namespace {

using settings::Kind;
using settings::slot;

// The setting number of SET's first argument; 0 when it names none.
int setting_number(const vm::Value* given) {
  // Integers must lie in 1 to kHighestNumber; doubles are cut toward zero, so 3.9 names setting 3
  // and 0.5 names none.
  if (given == nullptr) return 0;
  if (given->kind() == vm::Value::Kind::Integer) {
    const std::int64_t n = given->as_integer();
    return (n >= 1 && n <= settings::kHighestNumber) ? static_cast<int>(n) : 0;
  }
  if (given->kind() == vm::Value::Kind::Double) {
    const double d = given->as_double();
    return (d >= 1 && d < settings::kHighestNumber + 1) ? static_cast<int>(d) : 0;
  }
  return 0;
}

// Builds argument error 2020 of subsystem BASE with SET's arguments, allowing neither retry nor
// default; the answer of vm::raise is not used, and set returns right after, so the setting keeps
// its value.
void raise_negative(const vm::Call& call) {
  vm::Error error;
  error.subsystem = "BASE";
  error.general_code = vm::general::kArgument;
  error.subcode = 2020;
  error.description = "Argument error";
  error.operation = "SET";
  error.can_retry = false;
  error.can_default = false;
  error.args.assign(call.args.begin(), call.args.end());
  vm::raise(std::move(error));
}

// A number as a numeric setting holds it: an integer, a fraction cut off. nullopt for NaN.
std::optional<std::int64_t> whole_number(const vm::Value& given) {
  // Values of 2^63 or more in size clamp to the int64 limits instead of overflowing the cast.
  if (given.kind() == vm::Value::Kind::Integer) return given.as_integer();
  const double d = given.as_double();
  if (std::isnan(d)) return std::nullopt;
  constexpr double kLimit = 9223372036854775807.0;  // 2^63, the first double past int64
  if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (d <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

void set(vm::Call& call) {
  // An unknown number makes SET return nil; otherwise it returns the value as it was before any
  // change.
  call.result = vm::Value();
  const int number = setting_number(call.arg(0));
  if (number == 0) return;
  call.result = settings::value(number);
  const vm::Value* given = call.arg(1);
  if (given == nullptr) return;

  // The counter moves here, before the kind checks, so an argument that is then refused still
  // counts as a change.
  settings::Setting& setting = settings::changing_slot(number);
  switch (setting.kind) {
    case Kind::kSwitch:
      setting.value = vm::Value::logical(settings::switch_value(*given, settings::logical(number)));
      break;
    case Kind::kNumeric: {
      if (!given->is_number()) return;
      // This is checked on the double view before conversion, so -0.5 raises as well, while 0 is
      // allowed.
      if (given->as_double() < 0) {
        raise_negative(call);
        return;
      }
      if (const auto whole = whole_number(*given)) setting.value = vm::Value::integer(*whole);
      break;
    }
    case Kind::kText:
      if (!given->is_string()) return;
      setting.value = *given;
      // Setting DATE FORMAT also sets CENTURY: "dd/mm/yyyy" turns it on and "dd/mm/yy" turns it
      // off.
      if (number == settings::kDateFormat) {
        settings::store().century = settings::first_year_run(given->as_string()).second >= 4;
      }
      break;
  }
  // Only a change of DEVICE or PRINTER re-evaluates whether the printer file should be open.
  if (number == settings::kDevice || number == settings::kPrinter) settings::update_printer();
}

void set_century(vm::Call& call) {
  const bool was = settings::century();
  call.result = vm::Value::logical(was);
  const vm::Value* given = call.arg(0);
  if (given == nullptr) return;
  const bool on = settings::switch_value(*given, was);
  // An unchanged CENTURY returns early, so DATE FORMAT is rewritten, and the counter moved, only
  // when the switch really flips.
  if (on == was) return;
  settings::store().century = on;
  settings::Setting& format = settings::changing_slot(settings::kDateFormat);
  // The format is rewritten from its current text: turning CENTURY on makes "mm/dd/yy" into
  // "MM/DD/YYYY", and turning it off again gives "MM/DD/YY".
  format.value = vm::Value::string(settings::rewrite_for_century(settings::text(settings::kDateFormat), on));
}

}  // namespace quentar::ops

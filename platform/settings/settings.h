// The run-time's numbered global settings, and CENTURY, which has no number. SET and
// __SETCENTURY (platform/operations.h) change them from procedure code; the layers read them here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/services.h"
#include "platform/vm/value.h"

namespace quentar::settings {

// The settings that the layers read, by number.
enum Number : int {
  kExact = 1,
  kFixed = 2,
  kDecimals = 3,
  kDateFormat = 4,
  kEpoch = 5,
  kPath = 6,
  kDefault = 7,
  kExclusive = 8,
  kSoftSeek = 9,
  kUnique = 10,
  kDeleted = 11,
  kCancel = 12,
  kDebug = 13,
  kTypeahead = 14,
  kColor = 15,
  kCursor = 16,
  kConsole = 17,
  kAlternate = 18,
  kAltFile = 19,
  kDevice = 20,
  kExtra = 21,
  kExtraFile = 22,
  kPrinter = 23,
  kPrintFile = 24,
  kMargin = 25,
  kBell = 26,
  kConfirm = 27,
  kEscape = 28,
  kInsert = 29,
  kExit = 30,
  kIntensity = 31,
  kScoreboard = 32,
  kDelimiters = 33,
  kDelimChars = 34,
  kWrap = 35,
  kHardCommit = 106,
  kDefExtensions = 109,
};

// Settings are numbered from 1 to this; SET with another number changes nothing and returns nil.
// A number with no meaning of its own here holds a switch.
constexpr int kHighestNumber = 120;

// Gives every setting its default. DEBUG (13) starts on when debugger_present.
void reset_defaults(bool debugger_present);

// Current values. A setting read as the wrong kind yields false, 0 or "". A text reference holds
// until that setting changes.
bool logical(int number);
std::int64_t numeric(int number);
const std::string& text(int number);
vm::Value value(int number);

// CENTURY, the four-digit-year switch.
bool century();

// Changes of any setting so far: what a reader derives from a setting holds while this stays.
// Read on every screen write and table step, so the counter is read in place; only this layer
// writes it.
extern std::uint64_t changes_so_far;
inline std::uint64_t change_count() { return changes_so_far; }

// A date in the date format in force (DATE FORMAT (4)): each run of Y, M or D letters (either
// case) becomes the year, month or day, zero-padded to the run's length, a year run shorter than
// four keeping the year's last digits; other characters stay. "DD/MM/YYYY": "05/03/2024".
std::string format_date(int year, int month, int day);

// The switch rule of SET: a logical, or a string whose first two characters are "ON" or first
// three "OFF" (a to z compared without regard to case). Anything else leaves current unchanged.
bool switch_value(const vm::Value& given, bool current);

// Where DEVPOS and DEVOUT go: true while DEVICE (20) is "PRINTER" (any case) and a printer file
// is open. Asked on every screen write: whether a printer file is open is read in place (only
// this layer writes it), DEVICE only while one is.
extern bool printer_is_open;
bool device_is_printer();  // DEVICE (20) is "PRINTER", any case
inline bool output_to_printer() { return printer_is_open && device_is_printer(); }
// Appends text to the open printer file; does nothing and succeeds when none is open. The printer
// file is PRINTFILE (24), or "PRN" in the working folder while that is empty.
os::IoStatus printer_write(std::string_view text);

// The settings that the error log lists, in order: numbers 1 to 67, HARDCOMMIT (106),
// DEFEXTENSIONS (109), then CENTURY, so that every setting the run relies on is among them.
constexpr int kLoggedSettings = 70;
// The number of logged setting i (0-based); 0 for CENTURY, which has none.
int logged_number(int i);
// Name and value text of logged setting i (0-based), logicals as .T./.F.
std::string logged_name(int i);
std::string logged_value(int i);

// Closes the printer file and forgets every value (shut-down).
void release();

}  // namespace quentar::settings

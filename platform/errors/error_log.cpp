/*
 * Builds the text of the error log and writes it to "error.log". error_log_text gathers the time
 * and host facts from os::services, the logged settings, each open work area, the error's own
 * fields, the call trace from called_from and the right-trimmed screen rows, in that order.
 * LogText turns each piece into a "label: value" or bare line ending in CR LF. write_error_log
 * builds the whole text first, then hands it to write_file in one call with append false.
 */
#include "platform/errors/error_log.h"

#include <cstdio>

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/errors/default_handler.h"
#include "platform/os/services.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"

namespace quentar::errors {
namespace {

constexpr const char* kRuntimeVersion = "QUENTAR run-time 1.0";
constexpr std::uint16_t kLoggedAreas = 600;

// Chosen at compile time from the predefined macros; Clang is tested first because Clang also
// defines __GNUC__.
constexpr const char* compiler_version() {
#if defined(__clang__)
  return "Clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "unknown";
#endif
}

// Collects the log line by line; take moves the text out, so it is called once, at the end.
class LogText {
 public:
  void line(const std::string& text) { text_ += text + "\r\n"; }
  void item(const std::string& label, const std::string& value) { line(label + ": " + value); }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Zero-pads to two digits: 7 gives "07", so the time 9:05:03 reads "09:05:03".
std::string two_digits(int n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

std::string logical(bool b) { return b ? ".T." : ".F."; }

// The screen from row 0 to the last row that holds anything but blanks, right-trimmed.
std::vector<std::string> screen_rows() {
  std::vector<std::string> rows;
  for (int r = 0; r < console::rows(); ++r) {
    std::u32string row;
    // Each cell contributes its code point, so a row is as wide as the console before trimming.
    for (int c = 0; c < console::cols(); ++c) row += console::cell(r, c).ch;
    while (!row.empty() && row.back() == U' ') row.pop_back();
    std::string utf8;
    for (char32_t ch : row) {
      // A stored control character must not break the log's lines.
      if (ch < 0x20 || ch == 0x7F) ch = U'?';
      console::append_utf8(utf8, ch);
    }
    rows.push_back(std::move(utf8));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

}  // namespace

std::string error_log_text(const vm::Error& error) {
  os::Services& system = os::services();
  const os::LocalDateTime now = system.now();
  const os::HostFacts host = system.host_facts();
  LogText log;
  log.item("Date", settings::format_date(now.year, now.month, now.day));
  log.item("Time", two_digits(now.hour) + ":" + two_digits(now.minute) + ":" + two_digits(now.second));
  log.item("Application", host.executable);
  log.item("Workstation", host.host_name);
  log.item("Free memory", std::to_string(host.free_memory_kb) + " KB");
  log.item("Drive", host.drive);
  log.item("Folder", host.working_folder);
  log.item("Operating system", host.system_name);
  log.item("Run-time", kRuntimeVersion);
  log.item("Compiler", compiler_version());
  log.item("Current area", std::to_string(tables::current_area()));
  log.line("");
  log.line("Settings");
  for (int i = 0; i < settings::kLoggedSettings; ++i) {
    log.item(settings::logged_name(i), settings::logged_value(i));
  }
  log.line("");
  log.line("Work areas");
  // The engine sets no filter, relation or index order on a work area.
  for (std::uint16_t area = 1; area <= kLoggedAreas; ++area) {
    const tables::Table* table = tables::table_in(area);
    if (table == nullptr) continue;
    log.item("Work area " + std::to_string(area),
             "alias " + tables::alias_of(area) + ", record " + std::to_string(table->recno()) +
                 ", filter \"\", relation \"\", order 0, key \"\"");
  }
  log.line("");
  log.line("Error");
  log.item("Message", message(error));
  log.item("Severity", std::to_string(error.severity));
  log.item("Subsystem", error.subsystem);
  log.item("General code", std::to_string(error.general_code));
  log.item("Subcode", std::to_string(error.subcode));
  log.item("Description", error.description);
  log.item("Operation", error.operation);
  log.item("File name", error.file_name);
  log.item("Operating-system code", std::to_string(error.os_code));
  log.item("May retry", logical(error.can_retry));
  log.item("May default", logical(error.can_default));
  log.item("Arguments", argument_list(error));
  log.item("Procedure", error.procedure);
  log.item("Line", std::to_string(error.line));
  log.item("Module", error.module);
  log.line("");
  log.line("Call trace");
  for (const std::string& line : called_from()) log.line(line);
  log.line("");
  log.line("Screen");
  for (const std::string& row : screen_rows()) log.line(row);
  return log.take();
}

void write_error_log(const vm::Error& error) {
  const std::string text = error_log_text(error);
  // The status returned by write_file is not examined, so a log that cannot be written stops
  // nothing.
  os::services().write_file(
      "error.log", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false);
}

}  // namespace quentar::errors

#include "platform/errors/default_handler.h"

#include <charconv>

#include "platform/console/console.h"
#include "platform/errors/alert_box.h"
#include "platform/errors/error_log.h"
#include "platform/settings/settings.h"
#include "platform/tables/driver_errors.h"
#include "platform/vm/executor.h"

namespace quentar::errors {
namespace {

// The run-time's line break on the console.
constexpr const char* kLineBreak = "\r\n";
constexpr std::uint32_t kSharingViolation = 32;

// A date in the date format in force; the empty date as that format's blanks.
std::string date_text(vm::Date date) {
  if (date.julian <= 0) {
    std::string blanks = settings::format_date(2000, 1, 1);
    for (char& c : blanks) {
      if (c >= '0' && c <= '9') c = ' ';
    }
    return blanks;
  }
  // Julian day number to the Gregorian calendar.
  long l = static_cast<long>(date.julian) + 68569;
  const long n = 4 * l / 146097;
  l -= (146097 * n + 3) / 4;
  const long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const long j = 80 * l / 2447;
  const long day = l - 2447 * j / 80;
  l = j / 11;
  const long month = j + 2 - 12 * l;
  const long year = 100 * (n - 49) + i + l;
  return settings::format_date(static_cast<int>(year), static_cast<int>(month),
                               static_cast<int>(day));
}

std::string number_text(double number) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  return error == std::errc() ? std::string(buffer, end) : std::string("*");
}

std::string argument_text(const vm::Value& value) {
  switch (value.kind()) {
    case vm::Value::Kind::Nil: return "NIL";
    case vm::Value::Kind::Logical: return value.as_logical() ? ".T." : ".F.";
    case vm::Value::Kind::Integer: return std::to_string(value.as_integer());
    case vm::Value::Kind::Double: return number_text(value.as_double());
    case vm::Value::Kind::String: return value.as_string();
    case vm::Value::Kind::Date: return date_text(value.as_date());
    case vm::Value::Kind::Array: return "{...}";
  }
  return "";
}

std::string dos_error(const vm::Error& error) {
  return "(DOS Error " + std::to_string(error.os_code) + ")";
}

// An open refused because another process holds the file, or for lack of access (reported as
// code 32): no message; the open gives up and the network-error flag tells why.
bool silent(const vm::Error& error) {
  return error.general_code == vm::general::kOpen && error.os_code == kSharingViolation &&
         error.can_default;
}

// Ends the run as "Quit" does: the console lines, the error log, error level 1, one more line
// break; the raise call then requests the quit.
vm::Answer quit(const vm::Error& error) {
  for (const std::string& line : quit_lines(error)) console::line_out(kLineBreak + line);
  write_error_log(error);
  vm::set_error_level(1);
  console::line_out(kLineBreak);
  return vm::Answer::Quit;
}

vm::Answer ask(const vm::Error& error) {
  std::vector<std::string> lines{message(error)};
  if (error.os_code != 0) lines.push_back(dos_error(error));
  std::vector<std::string> buttons{"Quit"};
  std::vector<vm::Answer> answers{vm::Answer::Quit};
  if (error.can_retry) {
    buttons.push_back("Retry");
    answers.push_back(vm::Answer::Retry);
  }
  if (error.can_default) {
    buttons.push_back("Default");
    answers.push_back(vm::Answer::Default);
  }
  const vm::Answer answer = answers[alert(lines, buttons)];
  return answer == vm::Answer::Quit ? quit(error) : answer;
}

}  // namespace

std::string argument_list(const vm::Error& error) {
  std::string text = "(";
  for (std::size_t i = 0; i < error.args.size(); ++i) {
    if (i > 0) text += ", ";
    text += argument_text(error.args[i]);
  }
  return text + ")";
}

std::string message(const vm::Error& error) {
  std::string text = "Error " + error.subsystem + "/" + std::to_string(error.subcode) + "  " +
                     error.description;
  if (!error.file_name.empty()) {
    text += ": " + error.file_name;
  } else if (!error.operation.empty()) {
    text += ": " + error.operation;
  }
  return text + " Arguments: " + argument_list(error);
}

std::string error_at(const vm::Error& error) {
  return "Error at ...: " + error.procedure + "(" + std::to_string(error.line) +
         ") in Module: " + error.module;
}

std::vector<std::string> called_from() {
  std::vector<std::string> lines;
  for (std::size_t level = 1; level < vm::frames().size(); ++level) {
    lines.push_back("Called from : " + vm::procname(level) + "(" +
                    std::to_string(vm::procline(level)) + ") in Module: " + vm::procmodule(level));
  }
  return lines;
}

std::vector<std::string> quit_lines(const vm::Error& error) {
  std::string first = message(error);
  if (error.os_code != 0) first += " " + dos_error(error);
  std::vector<std::string> lines{first, "", error_at(error)};
  for (std::string& line : called_from()) lines.push_back(std::move(line));
  return lines;
}

void install_default_handler(HandlerOptions options) {
  vm::install_error_handler([options](const vm::Error& error) {
    if (silent(error)) {
      tables::set_network_error_flag(true);
      return vm::Answer::Default;
    }
    // With //NOALERT, or with no terminal at all, no answer can ever come.
    if (options.no_alert || !console::interactive()) return quit(error);
    return ask(error);
  });
}

}  // namespace quentar::errors

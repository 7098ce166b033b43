#include "platform/errors/default_handler.h"

#include "platform/console/console.h"
#include "platform/errors/alert_box.h"
#include "platform/errors/error_log.h"
#include "platform/vm/executor.h"

namespace quentar::errors {
namespace {

// The run-time's line break on the console.
constexpr const char* kLineBreak = "\r\n";

std::string argument_text(const vm::Value& value) {
  switch (value.kind()) {
    case vm::Value::Kind::Nil: return "NIL";
    case vm::Value::Kind::Logical: return value.as_logical() ? ".T." : ".F.";
    case vm::Value::Kind::Integer: return std::to_string(value.as_integer());
    case vm::Value::Kind::Double: return std::to_string(value.as_double());
    case vm::Value::Kind::String: return value.as_string();
    case vm::Value::Kind::Date: return "D:" + std::to_string(value.as_date().julian);
    case vm::Value::Kind::Array: return "{...}";
  }
  return "";
}

// Ends the run as "Quit" does: the console lines, error level 1, and the quit request (which the
// raise call makes when it sees the answer).
vm::Answer quit(const vm::Error& error) {
  for (const std::string& line : quit_lines(error)) console::line_out(kLineBreak + line);
  write_error_log(error);
  vm::set_error_level(1);
  console::line_out(kLineBreak);
  return vm::Answer::Quit;
}

}  // namespace

std::string message(const vm::Error& error) {
  std::string text = "Error " + error.subsystem + "/" + std::to_string(error.subcode) + "  " +
                     error.description;
  if (!error.file_name.empty()) {
    text += ": " + error.file_name;
  } else if (!error.operation.empty()) {
    text += ": " + error.operation;
  }
  text += " Arguments: (";
  for (std::size_t i = 0; i < error.args.size(); ++i) {
    if (i > 0) text += ", ";
    text += argument_text(error.args[i]);
  }
  return text + ")";
}

std::vector<std::string> quit_lines(const vm::Error& error) {
  std::string first = message(error);
  if (error.os_code != 0) first += " (DOS Error " + std::to_string(error.os_code) + ")";
  std::vector<std::string> lines{first, ""};
  for (std::string& line : call_trace(error)) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> call_trace(const vm::Error& error) {
  std::vector<std::string> lines{"Error at ...: " + error.procedure + "(" +
                                 std::to_string(error.line) + ") in Module: " + error.module};
  for (std::size_t level = 1; level < vm::frames().size(); ++level) {
    lines.push_back("Called from : " + vm::procname(level) + "(" +
                    std::to_string(vm::procline(level)) + ") in Module: " + vm::procmodule(level));
  }
  return lines;
}

void install_default_handler(HandlerOptions options) {
  vm::install_error_handler([options](const vm::Error& error) {
    // An open refused because another process holds the file fails without a message; the
    // table engine has set the network-error flag.
    if (error.os_code == 32 && error.can_default) return vm::Answer::Default;
    // With //NOALERT, or with no terminal at all, no answer can ever come: end as "Quit" does.
    if (options.no_alert || !console::interactive()) return quit(error);
    std::vector<std::string> lines{message(error)};
    if (error.os_code != 0) lines.push_back("(DOS Error " + std::to_string(error.os_code) + ")");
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
  });
}

}  // namespace quentar::errors

// The debugger's screen at a stop: the stopped procedure and line, the call stack, the locals with
// their values and the breakpoints, drawn over the whole console screen, with a key legend:
// F5 or Esc runs on, F8 or Enter steps one line, F9 toggles a breakpoint on the line typed at its
// prompt, F7 runs to the line typed, Alt+X leaves the debugger. The program's screen and cursor
// are put back exactly before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/debugger/debugger.h"
#include "platform/vm/value.h"

namespace quentar::debugger {

struct StopView {
  const std::vector<StackEntry>& stack;  // innermost last: the stop is at its last entry's line
  std::span<const vm::Value> locals;     // values of the stopped procedure's locals, index 1 first
  const std::vector<Breakpoint>& breakpoints;
};

enum class Resume { Step, Run, RunToLine, Leave };

struct Decision {
  Resume resume = Resume::Run;
  std::uint16_t line = 0;  // for RunToLine: a valid stop line of the stopped module
};

struct StopControls {
  // Sets or removes a breakpoint on that line of the stopped module; false when refused.
  std::function<bool(std::uint16_t line)> toggle_breakpoint;
  // Whether a run to that line of the stopped module is accepted.
  std::function<bool(std::uint16_t line)> valid_stop_line;
  // Called once the screen has been drawn, before the first key is read.
  std::function<void()> drawn;
};

// Shows the screen and answers keys until one lets the program go on. The end of input (the
// console gone) runs on. Refused requests change nothing and show no message.
Decision run_stop_screen(const StopView& view, const StopControls& controls);

// A value as the screen shows it: NIL, .T./.F., numbers, "text" in quotes, dates in the date
// format in force, arrays by their length.
std::string value_text(const vm::Value& value);

}  // namespace quentar::debugger

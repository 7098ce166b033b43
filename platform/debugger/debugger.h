// The debugger hook: follows the procedures that announce their module line by line, keeps their
// call stack, the modules' line maps and the breakpoints, and stops at a line on the debugger's
// screen when asked to (Alt+D, a breakpoint, a step, "OPTIONS NORUNATSTARTUP" in "init.cld").
// On a normal run it only records each line and returns. One thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/debugger/line_maps.h"

namespace quentar::debugger {

struct StackEntry {
  std::string module;     // the announcement's text before its last ":", folder parts dropped
  std::string procedure;  // the text after it; "" for a module announced alone
  std::uint16_t line = 0;
  std::vector<std::pair<std::uint16_t, std::string>> locals;  // index (from 1), name
};

struct Breakpoint {
  std::string module;
  std::uint16_t line = 0;
  bool operator==(const Breakpoint&) const = default;
};

// Registers the debugger's module, which defines __DBGENTRY (the run-time's last own module).
// Its routine arms the hook and makes the keyboard look hand an Alt+D request to it.
void register_module();

// The line maps received so far, and the rule for valid stop lines.
const std::vector<LineMap>& line_maps();
bool valid_stop_line(std::string_view module, std::uint16_t line);

// Calls that announced a module, innermost last.
const std::vector<StackEntry>& call_stack();
// Breakpoints set on the debugger's screen, in the order they were set.
const std::vector<Breakpoint>& breakpoints();

// Lines reported to the hook, in order, while recording is on; turning it on starts afresh. The
// record outlives run_ends().
void record_lines(bool on);
const std::vector<std::uint16_t>& recorded_lines();

// Tests: called each time the debugger's screen has been drawn at a stop, before the first key.
void set_stop_observer(std::function<void()> observer);

// Shut-down: the run ends; the hook is uninstalled and drops its tables, breakpoints and state.
void run_ends();

}  // namespace quentar::debugger

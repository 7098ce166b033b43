// The debugger hook: follows MAIN line by line, keeps the call stack and the line maps that the
// modules' line-map functions hand over, and decides which lines may take a breakpoint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quentar::debugger {

struct LineMap {
  std::string module;          // folder parts dropped
  std::uint16_t first_line = 0;
  std::string bitmap;          // bit k of byte j: line first_line + 8j + k holds code
};

struct StackEntry {
  std::string module;
  std::string procedure;
  std::uint16_t line = 0;
  std::vector<std::pair<std::uint16_t, std::string>> locals;  // index, name
};

// Registers the debugger's module, which defines __DBGENTRY (the run-time's last own module).
void register_module();

// The line maps received so far, and the rule for valid stop lines (module compared without
// regard to case).
const std::vector<LineMap>& line_maps();
bool valid_stop_line(std::string_view module, std::uint16_t line);

// Calls that announced a module, innermost last.
const std::vector<StackEntry>& call_stack();

// Lines announced by procedures with line reporting on, in order (kept only when recording).
void record_lines(bool on);
const std::vector<std::uint16_t>& recorded_lines();

// Shut-down: the run ends; the hook drops its tables and is uninstalled.
void run_ends();

}  // namespace quentar::debugger

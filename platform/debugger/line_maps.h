// The line maps that the modules' line-map functions hand to the debugger hook, and the rule that
// decides on which lines a breakpoint or a run-to-line may stand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vm/value.h"

namespace quentar::debugger {

struct LineMap {
  std::string module;           // folder parts dropped
  std::uint16_t first_line = 0;  // the line of bit 0; a multiple of 8
  std::string bitmap;           // bit k of byte j: line first_line + 8j + k holds code
};

// Module names compare with ASCII letters taken without regard to case.
bool same_module(std::string_view a, std::string_view b);
// The name after its last folder separator ("/", "\" or a drive's ":").
std::string without_folder(std::string_view name);

class LineMaps {
 public:
  // Takes the result of a line-map function: an array of {module name, first line, bitmap}.
  // Elements of another shape, and first lines that are not whole numbers from 0 to 65535, are
  // skipped.
  void take(const vm::Value& result);
  // Merges map into the kept entry of the same module name (the smaller first line wins, bitmaps
  // OR-ed byte by byte, aligned on their first lines), or appends it.
  void add(LineMap map);
  // Line of module holds code by the map of the first kept entry of that module; false for a
  // module without a map, a line below its first line or beyond its bitmap.
  bool valid_stop_line(std::string_view module, std::uint16_t line) const;

  const std::vector<LineMap>& all() const { return maps_; }
  void clear() { maps_.clear(); }

 private:
  std::vector<LineMap> maps_;
};

}  // namespace quentar::debugger

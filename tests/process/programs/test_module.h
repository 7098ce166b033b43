// Small modules that take QUENTAR's place in test programs. Each has a static initialiser that
// leaves a file "initialiser.ran", so a test sees whether the start got that far.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/vm/symbols.h"

namespace quentar::testing {

inline void leave_marker(vm::Call&) {
  if (FILE* f = std::fopen("initialiser.ran", "w")) std::fclose(f);
}
inline void empty_procedure(vm::Call&) {}

// Registers a module with a MAIN of the given flags and a static initialiser.
inline void register_test_module(const char* name, std::uint16_t main_flags,
                                 std::uint32_t code_version) {
  static vm::NameListEntry placeholder{};
  static vm::SymbolEntry symbols[] = {
      {"MAIN", main_flags, empty_procedure, &placeholder},
      {"(_INITLINES)", vm::scope::kStatic | vm::scope::kInit | vm::scope::kExit, leave_marker,
       &placeholder},
  };
  placeholder.module = vm::register_module(symbols, 2, name, code_version, nullptr);
}

}  // namespace quentar::testing

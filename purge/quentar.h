// The module QUENTAR: its symbol table, the procedure MAIN, the line-map function (_INITLINES) and
// the registration routine that hands the table to the run-time before it initialises.
#pragma once

#include <cstddef>
#include <span>

#include "platform/vm/symbols.h"

namespace quentar::purge {

// Positions in the module symbol table; MAIN's body names every symbol by these.
enum Symbol : std::size_t {
  kMain = 0,
  kSet = 1,
  kSetCentury = 2,
  kScroll = 3,
  kSetPos = 4,
  kDevPos = 5,
  kDevOut = 6,
  kDbSelectArea = 7,
  kDbUseArea = 8,
  kWf = 9,
  kDbGoTop = 10,
  kEof = 11,
  kStr = 12,
  kRecNo = 13,
  kDbDelete = 14,
  kDbSkip = 15,
  kDbPack = 16,
  kVd = 17,
  kDbCloseArea = 18,
  kDbgEntry = 19,
  kInitLines = 20,
};
constexpr std::uint16_t kSymbolCount = 21;
constexpr const char* kModuleFileName = "QUENTAR";

// The module's own table (the one registration writes the name-list links into).
std::span<vm::SymbolEntry> symbol_table();
// State of the registration routine.
vm::ModuleRecord* module_record();
std::span<vm::SymbolEntry> symbols_in_use();
vm::NameListEntry& placeholder();

}  // namespace quentar::purge

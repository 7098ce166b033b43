// Symbol entries, the global name list and the module registry: how a module's symbol table meets
// the run-time. Registration enters public names into the name list and picks the start procedure.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/vm/value.h"

namespace quentar::vm {

struct Call;
struct ModuleRecord;
struct SymbolEntry;

// The entry point of a procedure or run-time operation. Arguments and result travel in the Call.
using Routine = void (*)(Call&);

// One active call's arguments and result.
struct Call {
  std::span<const Value> args;
  Value result;
  // The argument at 0-based position i, or nullptr when it was not passed.
  const Value* arg(std::size_t i) const { return i < args.size() ? &args[i] : nullptr; }
};

namespace scope {
constexpr std::uint16_t kPublic = 0x0001;
constexpr std::uint16_t kStatic = 0x0002;
constexpr std::uint16_t kStart = 0x0004;
constexpr std::uint16_t kInit = 0x0008;
constexpr std::uint16_t kExit = 0x0010;
constexpr std::uint16_t kDefinedHere = 0x0200;
}  // namespace scope

// A memory variable: created by assignment, private to the procedure that created it.
struct MemVar {
  Value value;
};

// One public name of the global name list (or a module's placeholder in the same shape).
struct NameListEntry {
  std::uint16_t area = 0;            // work area open under this name as alias; 0 for none
  MemVar* memvar = nullptr;          // memory variable of this name; nullptr for none
  SymbolEntry* symbol = nullptr;     // the symbol entry that stands for the name
  ModuleRecord* module = nullptr;    // the defining module; nullptr when only referred to
};

struct SymbolEntry {
  const char* name;
  std::uint16_t scope;
  Routine routine;
  NameListEntry* link;
};

struct ModuleRecord {
  std::span<SymbolEntry> symbols;           // the table in use: the module's own, never a copy
  std::string file_name;                    // the run-time's copy of the registered name
  void* globals = nullptr;                  // module globals table; none for our modules
  const std::vector<std::string>* namespaces = nullptr;  // name prefixes; unset at registration
  bool has_static_initialisers = false;
  bool static_initialisers_done = false;
};

// The code version the executor runs; registration refuses every other.
constexpr std::uint32_t kCodeVersion = 10;

// Registers a module's symbol table: checks the code version (unrecoverable error 9000
// otherwise), enters its public names, settles the start procedure while that is still allowed.
ModuleRecord* register_module(SymbolEntry* table, std::uint16_t count, const char* file_name,
                              std::uint32_t code_version, void* globals);

// The name-list entry of an exact, case-sensitive name; nullptr when the name is not known.
NameListEntry* find_name(const std::string& name);
// The name-list entry of name, made when it does not exist yet (for aliases named at run time).
NameListEntry& name_entry(const std::string& name);

// Registered modules in registration order.
const std::list<ModuleRecord>& modules();
// The module whose symbol table holds entry, or nullptr.
const ModuleRecord* module_of(const SymbolEntry* entry);

// Start procedure: the first start-flagged, non-static entry of every registration up to
// close_start_choice(); a routine named "_APPMAIN" overrides it. nullptr when there is none.
SymbolEntry* start_procedure();
// Registrations after this call no longer provide the start procedure.
void close_start_choice();

// Test builds only: forgets every module and name.
void reset_registry_for_tests();

}  // namespace quentar::vm

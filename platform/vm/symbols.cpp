/*
 * Keeps the run-time's module registry and global name list in one object that is built on first
 * use and filled as each module registers its symbol table. register_module checks the code
 * version and appends a ModuleRecord that points at the module's own table. It enters each public
 * symbol into the name list and links the entry back to its slot, and it may choose the start
 * procedure. find_name, module_of and start_procedure later read the same registry.
 */
#include "platform/vm/symbols.h"

#include <map>

#include "platform/vm/unrecoverable.h"

namespace quentar::vm {
namespace {

// Function-local statics: a module may register from a static initialiser that runs before any
// other object of the run-time is constructed.
struct Registry {
  std::list<ModuleRecord> modules;
  std::map<std::string, NameListEntry, std::less<>> names;
  SymbolEntry* start = nullptr;
  bool start_choice_open = true;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

void enter_public_name(Registry& reg, SymbolEntry& entry, ModuleRecord& module) {
  const bool defines = (entry.scope & scope::kDefinedHere) != 0;
  auto [it, is_new] = reg.names.try_emplace(entry.name);
  NameListEntry& named = it->second;
  if (is_new) {
    named.symbol = &entry;
    named.module = defines ? &module : nullptr;
  } else {
    const bool earlier_defines =
        named.symbol != nullptr && (named.symbol->scope & scope::kDefinedHere) != 0;
    const bool earlier_has_routine = named.symbol != nullptr && named.symbol->routine != nullptr;
    // A later entry takes the name when it defines it and the earlier did not, or when it has a
    // routine and the earlier had none. Example: the first module lists "SET" without
    // kDefinedHere, and a second module defines "SET"; the second entry wins and the module
    // becomes the second.
    if ((defines && !earlier_defines) || (!earlier_has_routine && entry.routine != nullptr)) {
      named.symbol = &entry;
      if (defines) named.module = &module;
    }
  }
  // Every public entry gets the link, even one that lost the name; std::map nodes keep their
  // address, so the pointer survives later insertions.
  entry.link = &named;
}

}  // namespace

ModuleRecord* register_module(SymbolEntry* table, std::uint16_t count, const char* file_name,
                              std::uint32_t code_version, void* globals) {
  if (code_version != kCodeVersion) {
    unrecoverable(9000,
                  std::string("Module '") + file_name + "' was built for code version " +
                      std::to_string(code_version) + ", but this run-time expects version " +
                      std::to_string(kCodeVersion),
                  true);
  }
  Registry& reg = registry();
  // std::list keeps the returned record's address fixed as more modules register.
  ModuleRecord& module = reg.modules.emplace_back();
  module.symbols = std::span<SymbolEntry>(table, count);
  module.file_name = file_name;
  module.globals = globals;
  for (SymbolEntry& entry : module.symbols) {
    // Only the first such entry of all registrations counts; later ones are ignored.
    if (reg.start_choice_open && reg.start == nullptr && (entry.scope & scope::kStart) != 0 &&
        (entry.scope & scope::kStatic) == 0) {
      reg.start = &entry;
    }
    if ((entry.scope & scope::kPublic) != 0) enter_public_name(reg, entry, module);
    // Only an entry flagged both init and exit marks the module.
    if ((entry.scope & scope::kInit) != 0 && (entry.scope & scope::kExit) != 0) {
      module.has_static_initialisers = true;
    }
  }
  return &module;
}

NameListEntry* find_name(const std::string& name) {
  auto& names = registry().names;
  auto it = names.find(name);
  return it == names.end() ? nullptr : &it->second;
}

// operator[] makes a default, empty entry for an unknown name.
NameListEntry& name_entry(const std::string& name) { return registry().names[name]; }

const std::list<ModuleRecord>& modules() { return registry().modules; }

const ModuleRecord* module_of(const SymbolEntry* entry) {
  for (const ModuleRecord& module : registry().modules) {
    if (!module.symbols.empty() && entry >= module.symbols.data() &&
        entry < module.symbols.data() + module.symbols.size()) {
      return &module;
    }
  }
  return nullptr;
}

SymbolEntry* start_procedure() {
  // "_APPMAIN" overrides only when its symbol has a routine; otherwise the registered start is
  // used.
  if (NameListEntry* app_main = find_name("_APPMAIN");
      app_main != nullptr && app_main->symbol != nullptr && app_main->symbol->routine != nullptr) {
    return app_main->symbol;
  }
  return registry().start;
}

void close_start_choice() { registry().start_choice_open = false; }

void reset_registry_for_tests() {
  Registry& reg = registry();
  reg.modules.clear();
  reg.names.clear();
  reg.start = nullptr;
  reg.start_choice_open = true;
}

}  // namespace quentar::vm

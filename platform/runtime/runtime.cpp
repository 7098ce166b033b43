/*
 * Starts and stops the run-time around one call of the start procedure. run() registers the
 * run-time's own PROCNAME and PROCLINE operations, resets the settings, and opens the console and
 * debugger. It then splits the command line into switches and procedure arguments, and calls the
 * debugger entry, the static initialisers, the init procedures and the start procedure in that
 * order. It checks for a quit request after the static initialisers and after the init procedures.
 * Each return of run() goes through shut_down(), which tears the layers down once and returns the
 * error level as the exit code.
 */
#include "platform/runtime/runtime.h"

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/debugger/debugger.h"
#include "platform/errors/default_handler.h"
#include "platform/os/services.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"
#include "platform/vm/error.h"
#include "platform/vm/executor.h"
#include "platform/vm/symbols.h"
#include "platform/vm/unrecoverable.h"

namespace quentar::runtime {
namespace {

// Run-time operations that procedure code may call by name, in the run-time's first own module.
void procname_op(vm::Call& call) {
  // A missing or non-numeric level counts as 0, and the 1 added in front passes level n to
  // vm::procname as n + 1, so the default asks for level 1.
  const vm::Value* level = call.arg(0);
  call.result = vm::Value::string(
      vm::procname(1 + (level != nullptr && level->is_number() ? static_cast<std::size_t>(level->as_double()) : 0)));
}
void procline_op(vm::Call& call) {
  const vm::Value* level = call.arg(0);
  call.result = vm::Value::integer(
      vm::procline(1 + (level != nullptr && level->is_number() ? static_cast<std::size_t>(level->as_double()) : 0)));
}
vm::SymbolEntry base_symbols[] = {
    {"PROCNAME", vm::scope::kPublic | vm::scope::kDefinedHere, procname_op, nullptr},
    {"PROCLINE", vm::scope::kPublic | vm::scope::kDefinedHere, procline_op, nullptr},
};

// An argument whose first two characters are both "/" is a switch of the run-time.
bool is_switch(const std::string& argument) { return argument.starts_with("//"); }

bool equals_ignoring_case(const std::string& a, const char* b) {
  std::string upper = a;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper == b;
}

void run_flagged(std::uint16_t wanted, std::span<vm::Value> args) {
  for (const vm::ModuleRecord& module : vm::modules()) {
    for (vm::SymbolEntry& entry : module.symbols) {
      // Only the Init and Exit bits are compared, and they must match exactly: an entry with both
      // bits is a static initialiser and matches neither kInit nor kExit.
      const std::uint16_t flags = entry.scope & (vm::scope::kInit | vm::scope::kExit);
      if (flags == wanted && entry.routine != nullptr) {
        vm::call_symbol(entry, args);
        // A quit request stops the walk at once, so later entries in this module and in every
        // later module are skipped.
        if (vm::quit_requested()) return;
      }
    }
  }
}

void run_static_initialisers() {
  for (const vm::ModuleRecord& module : vm::modules()) {
    if (!module.has_static_initialisers || module.static_initialisers_done) continue;
    // The module is marked done before its routines run, so each module's initialisers run at most
    // once even if this is entered again; the const_cast is needed because modules() yields const
    // records.
    const_cast<vm::ModuleRecord&>(module).static_initialisers_done = true;
    for (vm::SymbolEntry& entry : module.symbols) {
      if ((entry.scope & vm::scope::kInit) && (entry.scope & vm::scope::kExit) &&
          entry.routine != nullptr) {
        vm::call_symbol(entry, {});
        if (vm::quit_requested()) return;
      }
    }
  }
}

// Lets shut_down tear down only on its first call; later calls just report the error level.
bool shutting_down = false;

int shut_down() {
  if (!shutting_down) {
    shutting_down = true;
    run_flagged(vm::scope::kExit, {});
    debugger::run_ends();
    tables::close_all();
    console::release();
    settings::release();
  }
  return vm::error_level();
}

}  // namespace

int run(int argc, char** argv, const StartOptions& options) {
  vm::set_error_level(0);                                              // 1
  vm::register_module(base_symbols, 2, "", vm::kCodeVersion, nullptr);  // 2
  // The base module is registered before this lookup; DEBUG starts on only when a __DBGENTRY name
  // is registered.
  settings::reset_defaults(vm::find_name("__DBGENTRY") != nullptr);    // 3
  options.open_console ? options.open_console() : console::open();    // 4
  console::install_keyboard_look();
  debugger::register_module();                                         // 5
  vm::close_start_choice();

  std::vector<vm::Value> arguments;                                    // 6
  errors::HandlerOptions handler_options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Switches never reach the procedures, and only //NOALERT (any case) has an effect while other
    // switches are dropped: "a //noalert b" passes "a" and "b".
    if (!is_switch(argument)) {
      arguments.push_back(vm::Value::string(argument));
    } else if (equals_ignoring_case(argument.substr(2), "NOALERT")) {
      handler_options.no_alert = true;
    }
  }
  // trace.log is emptied at every start, before any procedure code runs.
  os::services().empty_if_exists("trace.log");

  if (vm::NameListEntry* entry = vm::find_name("__DBGENTRY");           // 7
      entry != nullptr && entry->symbol != nullptr && entry->symbol->routine != nullptr) {
    vm::call_symbol(*entry->symbol, {});
  }
  run_static_initialisers();                                           // 8
  if (vm::quit_requested()) return shut_down();
  // The default handler goes in only after the static initialisers have run, and before the
  // drivers and init procedures.
  errors::install_default_handler(handler_options);                   // 9
  tables::install_upcalls();
  const bool drivers = options.register_drivers ? options.register_drivers()  // 10
                                                : tables::register_drivers();
  if (!drivers) vm::unrecoverable(9004, "RDD invalid or failed to load", false);
  // Init procedures receive the same argument list that the start procedure receives later.
  run_flagged(vm::scope::kInit, arguments);                           // 11
  if (vm::quit_requested()) return shut_down();

  vm::SymbolEntry* start = vm::start_procedure();                      // 12
  if (start == nullptr) vm::unrecoverable(9013, "No starting procedure", false);
  vm::call_symbol(*start, arguments);
  return shut_down();
}

}  // namespace quentar::runtime

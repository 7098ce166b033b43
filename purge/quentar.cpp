#include "purge/quentar.h"

#include "platform/operations.h"
#include "purge/bodies.h"

namespace quentar::purge {
namespace {

using vm::scope::kDefinedHere;
using vm::scope::kExit;
using vm::scope::kInit;
using vm::scope::kPublic;
using vm::scope::kStart;
using vm::scope::kStatic;

void main_entry(vm::Call& call);
void init_lines_entry(vm::Call& call);

// The placeholder stands for this module until registration links the procedures to the name
// list; (_INITLINES), which is not public, keeps it and finds its module through it.
vm::NameListEntry module_placeholder{};

vm::SymbolEntry module_symbols[kSymbolCount] = {
    {"MAIN", kPublic | kStart | kDefinedHere, main_entry, &module_placeholder},
    {"SET", kPublic, ops::set, nullptr},
    {"__SETCENTURY", kPublic, ops::set_century, nullptr},
    {"SCROLL", kPublic, ops::scroll, nullptr},
    {"SETPOS", kPublic, ops::setpos, nullptr},
    {"DEVPOS", kPublic, ops::devpos, nullptr},
    {"DEVOUT", kPublic, ops::devout, nullptr},
    {"DBSELECTAREA", kPublic, ops::dbselectarea, nullptr},
    {"DBUSEAREA", kPublic, ops::dbusearea, nullptr},
    {"WF", kPublic, nullptr, nullptr},
    {"DBGOTOP", kPublic, ops::dbgotop, nullptr},
    {"EOF", kPublic, ops::eof, nullptr},
    {"STR", kPublic, ops::str, nullptr},
    {"RECNO", kPublic, ops::recno, nullptr},
    {"DBDELETE", kPublic, ops::dbdelete, nullptr},
    {"DBSKIP", kPublic, ops::dbskip, nullptr},
    {"__DBPACK", kPublic, ops::dbpack, nullptr},
    {"VD", kPublic, nullptr, nullptr},
    {"DBCLOSEAREA", kPublic, ops::dbclosearea, nullptr},
    {"__DBGENTRY", kPublic, ops::dbgentry, nullptr},
    {"(_INITLINES)", kStatic | kInit | kExit, init_lines_entry, &module_placeholder},
};

vm::ModuleRecord* registered = nullptr;
std::span<vm::SymbolEntry> in_use;

void main_entry(vm::Call& call) {
  static const vm::OwnedBody body = main_body();
  vm::execute(call, body.view(), in_use);
}

void init_lines_entry(vm::Call& call) {
  static const vm::OwnedBody body = init_lines_body();
  vm::execute(call, body.view(), in_use);
}

// Runs at process start, before the run-time's initialisation and before any other module
// registers: the first constructor after the start-up code's own.
[[gnu::constructor(101)]] void register_quentar() {
  registered = vm::register_module(module_symbols, kSymbolCount, kModuleFileName, vm::kCodeVersion,
                                   nullptr);
  registered->namespaces = nullptr;
  in_use = registered->symbols;
  module_placeholder.module = registered;
}

}  // namespace

std::span<vm::SymbolEntry> symbol_table() { return module_symbols; }
vm::ModuleRecord* module_record() { return registered; }
std::span<vm::SymbolEntry> symbols_in_use() { return in_use; }
vm::NameListEntry& placeholder() { return module_placeholder; }

}  // namespace quentar::purge

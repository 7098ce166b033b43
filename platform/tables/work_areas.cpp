// Work areas, aliases and the table operations that procedure code calls.
#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "platform/operations.h"
#include "platform/settings/settings.h"
#include "platform/tables/driver_errors.h"
#include "platform/tables/tables.h"
#include "platform/vm/error.h"
#include "platform/vm/executor.h"
#include "platform/vm/symbols.h"

namespace quentar::tables {
namespace {

constexpr std::size_t kAliasCut = 63;
constexpr std::array<const char*, 4> kDefaultDriverOrder = {"DBFNTX", "DBFCDX", "DBFFPT", "DBF"};

struct Area {
  std::unique_ptr<Table> table;
  std::string alias;  // upper case, bound in the name list
};

// The name-list entry of the last alias text looked up. Name-list entries are never removed, so
// the entry of a text stays the same; its binding (the area) is read afresh at each use.
struct AliasLookup {
  std::string text;
  vm::NameListEntry* entry = nullptr;
};

struct State {
  std::vector<std::string> drivers;
  std::map<std::uint16_t, Area> areas;  // open areas only
  std::uint16_t current = 1;
  AliasLookup last_alias;
};

// The state, made on first use; the pointer beside it keeps the check on every call to one load.
constinit State* state_made = nullptr;

State& make_state() {
  static State instance;
  state_made = &instance;
  return instance;
}

State& state() { return state_made != nullptr ? *state_made : make_state(); }

// The table of the current area (nullptr for an empty area), kept in step with State::current
// and the open areas by make_current and refresh_current: the operations read it with one load.
constinit Table* current_table_held = nullptr;

Table* current_table() { return current_table_held; }

Table* open_table(const State& st, std::uint16_t number) {
  const auto it = st.areas.find(number);
  return it == st.areas.end() ? nullptr : it->second.table.get();
}

// After an area was opened or closed.
void refresh_current() {
  const State& st = state();
  current_table_held = open_table(st, st.current);
}

[[gnu::noinline]] void change_current(std::uint16_t number) {
  State& st = state();
  st.current = number;
  current_table_held = open_table(st, number);
}

void make_current(std::uint16_t number) {
  // The table held is that area's already when the area stays.
  if (state_made == nullptr || number != state_made->current) change_current(number);
}

// Whether two texts are the same, sizes first: the texts compared are short aliases, for which
// a library comparison costs more than the loop.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Selects the area bound to the alias text that was looked up last, when text is that alias
// and an area is bound to it; false otherwise (nothing changed).
bool select_remembered(const std::string& text) {
  const State* st = state_made;
  if (st == nullptr) return false;
  const vm::NameListEntry* entry = st->last_alias.entry;
  if (entry == nullptr || entry->area == 0 || !same_text(st->last_alias.text, text)) return false;
  make_current(entry->area);
  return true;
}

// Sets result to make(payload), a value that holds no text or array. The old result is released
// out of line: on the operations' path it holds none either.
template <typename Payload, vm::Value (*make)(Payload)>
[[gnu::noinline]] void replace_shared_result(vm::Value& result, Payload payload) {
  result = make(payload);
}
template <typename Payload, vm::Value (*make)(Payload)>
void set_plain_result(vm::Value& result, Payload payload) {
  if (result.is_string() || result.kind() == vm::Value::Kind::Array) {
    replace_shared_result<Payload, make>(result, payload);
    return;
  }
  result = make(payload);
}
void set_logical_result(vm::Value& result, bool b) {
  set_plain_result<bool, &vm::Value::logical>(result, b);
}
void set_integer_result(vm::Value& result, std::int64_t i) {
  set_plain_result<std::int64_t, &vm::Value::integer>(result, i);
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::uint16_t lowest_free_area() {
  std::uint16_t candidate = 1;
  for (const auto& [number, area] : state().areas) {
    if (number != candidate) break;
    ++candidate;
  }
  return candidate <= kMaxArea ? candidate : kMaxArea;
}

[[gnu::noinline]] void select_number(std::int64_t number) {
  if (number < 1) {
    make_current(lowest_free_area());
  } else if (number <= kMaxArea) {
    make_current(static_cast<std::uint16_t>(number));
  }
}

vm::Error alias_error(std::uint32_t code, const char* description, const std::string& operation) {
  vm::Error error;
  error.subsystem = "BASE";
  error.general_code = vm::general::kNoAlias;
  error.subcode = code;
  error.description = description;
  error.operation = operation;
  return error;
}

// An alias as looked up: upper case (a to z), cut at the first blank or tab and at 63 characters.
std::string alias_key(const std::string& text) {
  const auto end = text.find_first_of(" \t");
  std::string key = text.substr(0, std::min(end, kAliasCut));
  return upper(std::move(key));
}

// Selects the area bound to the alias that text names; "Retry" looks it up again.
void select_bound(const std::string& text) {
  State& st = state();
  AliasLookup& last = st.last_alias;
  vm::NameListEntry* entry = nullptr;
  if (last.entry != nullptr && same_text(last.text, text)) {
    entry = last.entry;
  } else {
    entry = vm::find_name(alias_key(text));
    if (entry != nullptr) last = {text, entry};
  }
  for (;;) {
    if (entry != nullptr && entry->area != 0) {
      make_current(entry->area);
      return;
    }
    vm::Error error = alias_error(1002, "Alias does not exist", text);
    error.can_retry = true;
    if (vm::raise(std::move(error)) != vm::Answer::Retry) return;
    if (entry == nullptr) entry = vm::find_name(alias_key(text));
  }
}

// Selects the area that a text names: an area number (leading blanks, then digits), "0" the
// first free area, else the area bound to the alias.
[[gnu::noinline]] void select_text(const std::string& text) {
  std::size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  if (first < text.size() && text[first] >= '0' && text[first] <= '9') {
    std::int64_t number = 0;
    for (std::size_t i = first; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      number = std::min<std::int64_t>(number * 10 + (text[i] - '0'), kMaxArea + 1);
    }
    select_number(number);
    return;
  }
  select_bound(text);
}

bool valid_alias(const std::string& alias) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (alias.empty() || !letter(alias[0])) return false;
  return std::all_of(alias.begin() + 1, alias.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

void unbind(const std::string& alias, std::uint16_t number) {
  vm::NameListEntry* entry = vm::find_name(alias);
  if (entry != nullptr && entry->area == number) entry->area = 0;
}

void close_area(std::uint16_t number) {
  auto it = state().areas.find(number);
  if (it == state().areas.end()) return;
  Area area = std::move(it->second);
  state().areas.erase(it);
  refresh_current();
  area.table->close();
  unbind(area.alias, number);
}

bool has_extension(const std::string& name) {
  const auto dot = name.find_last_of('.');
  const auto slash = name.find_last_of("/\\");
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The alias a table gets when none is given: its file name without folder and extension.
std::string default_alias(const std::string& name) {
  const auto slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (const auto dot = base.find('.'); dot != std::string::npos) base.resize(dot);
  return base;
}

// The driver named (any case), or the default one; "" when it is not registered.
std::string choose_driver(const vm::Value* given) {
  const auto& drivers = state().drivers;
  const auto registered = [&](const std::string& name) {
    return std::find(drivers.begin(), drivers.end(), name) != drivers.end();
  };
  if (given != nullptr && given->is_string() && !given->as_string().empty()) {
    const std::string name = upper(given->as_string());
    return registered(name) ? name : std::string();
  }
  for (const char* name : kDefaultDriverOrder) {
    if (registered(name)) return name;
  }
  return {};
}

}  // namespace

bool register_drivers() {
  for (const char* name : {"DBF", "DBFFPT", "DBFBLOB", "DBFNTX"}) {
    auto& drivers = state().drivers;
    if (std::find(drivers.begin(), drivers.end(), name) == drivers.end()) drivers.push_back(name);
  }
  return true;
}

void install_upcalls() {
  vm::TableUpcalls upcalls;
  upcalls.read_field = [](std::string_view name, vm::Value& out) {
    const Table* table = current_table_held;
    return table != nullptr && table->read_field(name, out);
  };
  upcalls.current_area = [] { return state().current; };
  upcalls.select_alias = [](vm::NameListEntry& alias, std::string_view alias_name) {
    for (;;) {
      if (alias.area != 0) {
        make_current(alias.area);
        return;
      }
      vm::Error error = alias_error(1002, "Alias does not exist", std::string(alias_name));
      error.can_retry = true;
      if (vm::raise(std::move(error)) != vm::Answer::Retry) return;
    }
  };
  upcalls.select_area = [](std::uint16_t area) { select_number(area); };
  vm::install_table_upcalls(std::move(upcalls));
}

void close_all() {
  std::vector<std::uint16_t> open;
  for (const auto& [number, area] : state().areas) open.push_back(number);
  for (std::uint16_t number : open) {
    vm::OperationFrame frame("DBCLOSEAREA");
    close_area(number);
  }
}

std::uint16_t current_area() { return state().current; }
bool network_error() { return network_error_flag(); }

Table* table_in(std::uint16_t area) {
  const State& st = state();
  return area == 0 || area == st.current ? current_table_held : open_table(st, area);
}

std::string alias_of(std::uint16_t area) {
  const auto it = state().areas.find(area);
  return it == state().areas.end() ? std::string() : it->second.alias;
}

void reset_for_tests() {
  for (auto& [number, area] : state().areas) unbind(area.alias, number);
  state() = State{};
  refresh_current();
  set_network_error_flag(false);
}

}  // namespace quentar::tables

namespace quentar::ops {

using tables::state;

void dbselectarea(vm::Call& call) {
  const vm::Value* given = call.arg(0);
  if (given == nullptr) return;
  if (given->is_string()) {
    const std::string& text = given->as_string();
    // The alias looked up last never starts with a digit, so it is selected as select_text would.
    if (!tables::select_remembered(text)) tables::select_text(text);
    return;
  }
  if (given->is_number()) tables::select_number(static_cast<std::int64_t>(given->as_double()));
}

void dbusearea(vm::Call& call) {
  call.result = vm::Value::logical(false);
  tables::set_network_error_flag(false);
  const vm::Value* new_area = call.arg(0);
  if (new_area != nullptr && new_area->is_logical() && new_area->as_logical()) {
    tables::make_current(tables::lowest_free_area());
  } else {
    tables::close_area(state().current);
  }
  const std::uint16_t number = state().current;

  const std::string driver = tables::choose_driver(call.arg(1));
  if (driver.empty()) {
    vm::Error error;
    error.subsystem = "BASE";
    error.general_code = vm::general::kArgument;
    error.subcode = 1015;
    error.description = "Argument error";
    error.operation = "DBUSEAREA";
    error.can_default = true;
    vm::raise(std::move(error));
    return;
  }
  const vm::Value* name_arg = call.arg(2);
  std::string name = name_arg != nullptr && name_arg->is_string() ? name_arg->as_string() : "";
  if (settings::logical(settings::kDefExtensions) && !tables::has_extension(name)) name += ".dbf";

  std::unique_ptr<tables::Table> table = tables::Table::open(driver, name);
  if (!table) return;

  const vm::Value* alias_arg = call.arg(3);
  const std::string given = alias_arg != nullptr && alias_arg->is_string() && !alias_arg->as_string().empty()
                                ? alias_arg->as_string()
                                : tables::default_alias(name);
  const std::string alias = tables::upper(given);
  const vm::NameListEntry* holder = vm::find_name(alias);
  const bool valid = tables::valid_alias(alias);
  if (!valid || (holder != nullptr && holder->area != 0)) {
    vm::Error error = valid ? tables::alias_error(1011, "Alias already in use", given)
                            : tables::alias_error(1010, "Illegal characters in alias", given);
    error.can_default = true;
    vm::raise(std::move(error));
    table->discard();
    return;
  }
  vm::name_entry(alias).area = number;
  tables::Area& area = state().areas[number];
  area.alias = alias;
  area.table = std::move(table);
  tables::refresh_current();
  if (!area.table->start()) {
    tables::unbind(alias, number);
    area.table->discard();
    state().areas.erase(number);
    tables::refresh_current();
    return;
  }
  call.result = vm::Value::logical(true);
}

void dbgotop(vm::Call&) {
  if (tables::Table* table = tables::current_table()) table->go_top();
}

void eof(vm::Call& call) {
  // An empty area stands at end of table, so a walk over it ends at once.
  const tables::Table* table = tables::current_table();
  tables::set_logical_result(call.result, table == nullptr || table->eof());
}

void recno(vm::Call& call) {
  const tables::Table* table = tables::current_table();
  tables::set_integer_result(call.result, table != nullptr ? table->recno() : 0);
}

void dbdelete(vm::Call&) {
  if (tables::Table* table = tables::current_table()) table->mark_deleted();
}

void dbskip(vm::Call& call) {
  tables::Table* table = tables::current_table();
  if (table == nullptr) return;
  const vm::Value* count = call.arg(0);
  // DBSKIP(1) first: the same count as through the double, without the conversions.
  if (count == nullptr || (count->kind() == vm::Value::Kind::Integer && count->as_integer() == 1) ||
      !count->is_number()) {
    table->skip(1);
    return;
  }
  table->skip(static_cast<std::int64_t>(count->as_double()));
}

void dbpack(vm::Call&) {
  if (tables::Table* table = tables::current_table()) table->pack();
}

void dbclosearea(vm::Call&) { tables::close_area(state().current); }

}  // namespace quentar::ops

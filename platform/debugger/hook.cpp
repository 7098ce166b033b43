#include <algorithm>

#include "platform/debugger/debugger.h"
#include "platform/operations.h"
#include "platform/vm/executor.h"
#include "platform/vm/symbols.h"

namespace quentar::debugger {
namespace {

bool same_module(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string without_folder(const std::string& name) {
  const auto cut = name.find_last_of("/\\:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

class Hook final : public vm::DebugHook {
 public:
  void module(std::string_view announced) override {
    StackEntry entry;
    const auto colon = announced.rfind(':');
    entry.module = std::string(colon == std::string_view::npos ? announced : announced.substr(0, colon));
    entry.procedure = colon == std::string_view::npos ? "" : std::string(announced.substr(colon + 1));
    stack_.push_back(std::move(entry));
    line_map_function_.push_back(vm::procname(0).starts_with("(_INITLINES"));
  }

  void line(std::uint16_t line) override {
    if (!stack_.empty()) stack_.back().line = line;
    if (recording_) lines_.push_back(line);
  }

  void local_name(std::uint16_t index, std::string_view name) override {
    if (!stack_.empty()) stack_.back().locals.emplace_back(index, std::string(name));
  }

  void procedure_end(const vm::Value& result) override {
    if (stack_.empty()) return;
    if (line_map_function_.back()) take_line_maps(result);
    stack_.pop_back();
    line_map_function_.pop_back();
  }

  void take_line_maps(const vm::Value& result) {
    if (result.kind() != vm::Value::Kind::Array) return;
    for (const vm::Value& item : result.as_array()) {
      if (item.kind() != vm::Value::Kind::Array || item.as_array().size() < 3) continue;
      const vm::Array& fields = item.as_array();
      if (!fields[0].is_string() || !fields[1].is_number() || !fields[2].is_string()) continue;
      LineMap map{without_folder(fields[0].as_string()),
                  static_cast<std::uint16_t>(fields[1].as_double()), fields[2].as_string()};
      merge(std::move(map));
    }
  }

  void merge(LineMap map) {
    auto kept = std::find_if(maps_.begin(), maps_.end(),
                             [&](const LineMap& m) { return m.module == map.module; });
    if (kept == maps_.end()) {
      maps_.push_back(std::move(map));
      return;
    }
    const std::uint16_t first = std::min(kept->first_line, map.first_line);
    std::string merged;
    for (const LineMap* part : {&*kept, &map}) {
      const std::size_t shift = (part->first_line - first) / 8;
      if (merged.size() < shift + part->bitmap.size()) merged.resize(shift + part->bitmap.size(), '\0');
      for (std::size_t i = 0; i < part->bitmap.size(); ++i) {
        merged[shift + i] = static_cast<char>(merged[shift + i] | part->bitmap[i]);
      }
    }
    kept->first_line = first;
    kept->bitmap = std::move(merged);
  }

  std::vector<LineMap> maps_;
  std::vector<StackEntry> stack_;
  std::vector<bool> line_map_function_;
  bool recording_ = false;
  std::vector<std::uint16_t> lines_;
};

Hook& hook() {
  static Hook instance;
  return instance;
}

vm::SymbolEntry debugger_symbols[] = {
    {"__DBGENTRY", vm::scope::kPublic | vm::scope::kDefinedHere, ops::dbgentry, nullptr},
};

}  // namespace

void register_module() {
  vm::register_module(debugger_symbols, 1, "(debugger)", vm::kCodeVersion, nullptr);
}

const std::vector<LineMap>& line_maps() { return hook().maps_; }

bool valid_stop_line(std::string_view module, std::uint16_t line) {
  for (const LineMap& map : hook().maps_) {
    if (!same_module(map.module, module)) continue;
    if (line < map.first_line) return false;
    const std::size_t offset = line - map.first_line;
    if (offset / 8 >= map.bitmap.size()) return false;
    return (static_cast<unsigned char>(map.bitmap[offset / 8]) >> (offset % 8) & 1) != 0;
  }
  return false;
}

const std::vector<StackEntry>& call_stack() { return hook().stack_; }

void record_lines(bool on) { hook().recording_ = on; }
const std::vector<std::uint16_t>& recorded_lines() { return hook().lines_; }

void run_ends() {
  if (vm::debug_hook() == &hook()) vm::install_debug_hook(nullptr);
  hook().maps_.clear();
  hook().stack_.clear();
  hook().line_map_function_.clear();
}

}  // namespace quentar::debugger

namespace quentar::ops {

// The debugger's entry: the run-time calls it once at start-up to arm the hook.
void dbgentry(vm::Call&) { vm::install_debug_hook(&debugger::hook()); }

}  // namespace quentar::ops

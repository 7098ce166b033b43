/*
 * Keeps, per module, a bitmap of the lines that hold code, merging maps that arrive for the same
 * module, and answers whether a line may carry a breakpoint or a run-to; module names compare
 * without case and without folder parts.
 */
#include "platform/debugger/line_maps.h"

#include <algorithm>
#include <cmath>

namespace quentar::debugger {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The four-iterator std::equal is false when the lengths differ, so "Main" matches "MAIN" but not
// "MAIN2".
bool same_module(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

std::string without_folder(std::string_view name) {
  // "C:\src\main" gives "main", and so does "C:main"; a name with no separator is kept whole.
  const auto cut = name.find_last_of("/\\:");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

void LineMaps::take(const vm::Value& result) {
  if (result.kind() != vm::Value::Kind::Array) return;
  for (const vm::Value& item : result.as_array()) {
    if (item.kind() != vm::Value::Kind::Array || item.as_array().size() < 3) continue;
    const vm::Array& fields = item.as_array();
    if (!fields[0].is_string() || !fields[1].is_number() || !fields[2].is_string()) continue;
    const double first = fields[1].as_double();
    // A NaN fails both comparisons and is skipped; 16.5 fails the floor test.
    if (!(first >= 0 && first <= 65535) || std::floor(first) != first) continue;
    add(LineMap{without_folder(fields[0].as_string()), static_cast<std::uint16_t>(first),
                fields[2].as_string()});
  }
}

void LineMaps::add(LineMap map) {
  // Names match exactly here while valid_stop_line uses same_module, so names differing only in
  // case stay separate entries and a lookup finds the first.
  auto kept = std::find_if(maps_.begin(), maps_.end(),
                           [&](const LineMap& m) { return m.module == map.module; });
  if (kept == maps_.end()) {
    maps_.push_back(std::move(map));
    return;
  }
  const std::uint16_t first = std::min(kept->first_line, map.first_line);
  std::string merged;
  for (const LineMap* part : {&*kept, &map}) {
    // Example: kept first_line 16 with 2 bytes, new first_line 0 with 1 byte: first becomes 0, the
    // kept bytes shift by 2 into a 4-byte result and the new byte lands at 0.
    const std::size_t shift = (part->first_line - first) / 8u;
    if (merged.size() < shift + part->bitmap.size()) merged.resize(shift + part->bitmap.size(), '\0');
    for (std::size_t i = 0; i < part->bitmap.size(); ++i) {
      merged[shift + i] = static_cast<char>(merged[shift + i] | part->bitmap[i]);
    }
  }
  kept->first_line = first;
  kept->bitmap = std::move(merged);
}

bool LineMaps::valid_stop_line(std::string_view module, std::uint16_t line) const {
  const auto entry = std::find_if(maps_.begin(), maps_.end(),
                                  [&](const LineMap& m) { return same_module(m.module, module); });
  if (entry == maps_.end() || line < entry->first_line) return false;
  const std::size_t offset = line - entry->first_line;
  if (offset / 8 >= entry->bitmap.size()) return false;
  return (static_cast<unsigned char>(entry->bitmap[offset / 8]) >> (offset % 8) & 1u) != 0;
}

}  // namespace quentar::debugger

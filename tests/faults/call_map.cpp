/*
 * Places each call of a trace in the purge: which table's pass it belongs to, which kind of file
 * it touches, and where each table's pack begins, first writes, writes its one-byte end and ends.
 * The constructor gathers the temporary paths first, then walks the trace once to fill owner_ (one
 * entry per call) and packs_. The query methods only read these results.
 */
#include "tests/faults/call_map.h"

#include <algorithm>
#include <filesystem>

namespace quentar::faults {
namespace {

std::string basename(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

CallMap::CallMap(std::vector<const SweepTable*> tables, std::vector<TraceEntry> trace)
    : tables_(std::move(tables)), trace_(std::move(trace)) {
  const SweepTable* current = nullptr;
  for (const TraceEntry& call : trace_) {
    // Gathered before the main walk so that role() in that walk treats every call on a temporary
    // path as kTemp.
    if (call.kind == Kind::kCreateTemp) temp_paths_.push_back(call.path);
  }
  for (std::size_t i = 0; i < trace_.size(); ++i) {
    const TraceEntry& call = trace_[i];
    const Role r = role(i);
    // Only table or memo calls change the owner; temporary and other calls keep the previous
    // table, or nullptr before the first.
    if (r == Role::kTable || r == Role::kMemo) current = table_named(call.path);
    owner_.push_back(current);
    if (current == nullptr || call.operation != "__DBPACK") continue;
    const bool first = !packs_.contains(current);
    Pack& p = packs_[current];
    if (first) p.start = i;
    p.end = i;
    const bool writes = call.kind == Kind::kWrite || call.kind == Kind::kTruncate;
    if (writes && (r == Role::kTable || r == Role::kMemo) && !p.first_write) p.first_write = i;
    // The first one-byte write to the table file inside the pack is taken as its end byte.
    if (call.kind == Kind::kWrite && r == Role::kTable && call.size == 1 && !p.end_byte) {
      p.end_byte = i;
    }
  }
}

const SweepTable* CallMap::table_named(const std::string& path) const {
  const std::string name = basename(path);
  for (const SweepTable* table : tables_) {
    if (name == table->dbf_name() || (!table->memo_name().empty() && name == table->memo_name())) {
      return table;
    }
  }
  return nullptr;
}

Role CallMap::role(std::size_t i) const {
  const TraceEntry& call = trace_[i];
  if (call.kind == Kind::kCreateTemp ||
      std::find(temp_paths_.begin(), temp_paths_.end(), call.path) != temp_paths_.end()) {
    return Role::kTemp;
  }
  const SweepTable* table = table_named(call.path);
  if (table == nullptr) return Role::kOther;
  return basename(call.path) == table->dbf_name() ? Role::kTable : Role::kMemo;
}

std::optional<CallMap::Pack> CallMap::pack(const SweepTable* table) const {
  const auto found = packs_.find(table);
  if (found == packs_.end()) return std::nullopt;
  return found->second;
}

const SweepTable* CallMap::packing(std::size_t i) const {
  const SweepTable* table = owner_[i];
  const auto p = pack(table);
  // owner_ is nullptr before any table, and packs_ has no nullptr key, so such calls also give
  // nullptr.
  return p && i >= p->start ? table : nullptr;
}

bool CallMap::in_memo_window(std::size_t i, bool with_call) const {
  const SweepTable* table = owner_[i];
  const auto p = pack(table);
  // Checking p first means table is never dereferenced when it is nullptr.
  if (!p || table->memo_name().empty() || !p->first_write) return false;
  // Example: with first_write 10 and end_byte 20, with_call covers calls 10 to 19, and without it
  // 11 to 19.
  const std::size_t end = p->end_byte.value_or(p->end + 1);
  return (with_call ? i >= *p->first_write : i > *p->first_write) && i < end;
}

}  // namespace quentar::faults

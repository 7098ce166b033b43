// The calls of a clean run's trace placed in the purge: which table's pass each belongs to, which
// file it touches, and where each pack begins, first writes, writes its end-of-file byte and ends.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "tests/faults/probe/trace.h"
#include "tests/faults/sweep_tables.h"

namespace quentar::faults {

enum class Role { kTable, kMemo, kTemp, kOther };

class CallMap {
 public:
  struct Pack {
    std::size_t start = 0, end = 0;         // first and last call made in __DBPACK
    std::optional<std::size_t> first_write;  // first write or cut of the table or memo file
    std::optional<std::size_t> end_byte;     // the write of the end-of-file byte
  };

  CallMap(std::vector<const SweepTable*> tables, std::vector<TraceEntry> trace);

  const std::vector<TraceEntry>& trace() const { return trace_; }
  const std::vector<const SweepTable*>& tables() const { return tables_; }
  // The table whose pass call i belongs to (nullptr before the first table is touched).
  const SweepTable* owner(std::size_t i) const { return owner_[i]; }
  Role role(std::size_t i) const;
  // The pack of table, nullopt when the trace holds none.
  std::optional<Pack> pack(const SweepTable* table) const;
  // The table whose pack had begun when call i was made, or nullptr.
  const SweepTable* packing(std::size_t i) const;
  // Whether a stop at call i falls where memo references may point into the wrong layout: after
  // some of the copy-back is written and before the last record move is done. with_call: call i
  // itself is made, at least in part.
  bool in_memo_window(std::size_t i, bool with_call) const;

 private:
  const SweepTable* table_named(const std::string& path) const;

  std::vector<const SweepTable*> tables_;
  std::vector<TraceEntry> trace_;
  std::vector<std::string> temp_paths_;
  std::vector<const SweepTable*> owner_;
  std::map<const SweepTable*, Pack> packs_;
};

}  // namespace quentar::faults

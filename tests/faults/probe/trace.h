// One I/O call as the probe records it, in the text form that the probe program writes and the
// sweeps read back: "kind nth offset size operation path", one call a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/fault_injecting_services.h"

namespace quentar::faults {

using Kind = os::FaultInjectingServices::Kind;

struct TraceEntry {
  Kind kind = Kind::kRead;
  std::uint64_t nth = 0;     // 1-based, in the count of its kind (the fault injector's count)
  std::uint64_t offset = 0;  // read, write: where; truncate: the new size
  std::uint64_t size = 0;    // read, write: bytes asked for
  std::string operation;     // the run-time operation under way ("DBSKIP"), "-" when none
  std::string path;          // the file as opened or created; "" when the call names none
};

// The names that parse_fault() takes: "open", "read", ..., "size".
std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);

std::string format_entry(const TraceEntry& entry);
std::optional<TraceEntry> parse_entry(std::string_view line);
std::vector<TraceEntry> parse_trace(std::string_view text);

}  // namespace quentar::faults

// The errors of the table driver and the network-error flag that refused opens set.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/services.h"
#include "platform/vm/error.h"

namespace quentar::tables {

namespace subcode {
constexpr std::uint32_t kOpenTable = 1001;  // "Open error": the table file
constexpr std::uint32_t kOpenMemo = 1002;   // "Open error": the memo file
constexpr std::uint32_t kRead = 1010;       // "Read error"
constexpr std::uint32_t kWrite = 1011;      // "Write error"
constexpr std::uint32_t kCorrupt = 1012;    // "Corruption detected"
constexpr std::uint32_t kNoMemoKind = 1056; // "Open error": memo fields, no memo kind
}  // namespace subcode

struct DriverError {
  std::uint32_t subcode;
  std::string file;
  os::OsCode os_code = 0;
  bool can_retry = false;
  bool can_default = false;
};

// Raises the error for driver with its description and general code. The answer is Retry only
// when the error allows it; otherwise a Retry counts as Default. An open refused with code 32
// sets the network-error flag first.
vm::Answer raise_driver_error(const std::string& driver, const DriverError& error);

bool network_error_flag();
void set_network_error_flag(bool on);

}  // namespace quentar::tables

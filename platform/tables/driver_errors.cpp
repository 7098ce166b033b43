/*
 * Turns a table driver's error into a raised run-time error, and keeps a network error flag shared
 * by the whole process. raise_driver_error maps the subcode to a description and general code. It
 * sets the flag when a table or memo open fails with OS code 32, and returns the handler's answer.
 */
#include "platform/tables/driver_errors.h"

namespace quentar::tables {
namespace {

// A function-local static, shared by every driver; once set, it stays set until
// set_network_error_flag(false).
bool& network_flag() {
  static bool flag = false;
  return flag;
}

}  // namespace

vm::Answer raise_driver_error(const std::string& driver, const DriverError& error) {
  vm::Error raised;
  raised.subsystem = driver;
  raised.subcode = error.subcode;
  raised.file_name = error.file;
  raised.os_code = error.os_code;
  raised.can_retry = error.can_retry;
  raised.can_default = error.can_default;
  switch (error.subcode) {
    case subcode::kRead:
      raised.description = "Read error";
      raised.general_code = vm::general::kRead;
      break;
    case subcode::kWrite:
      raised.description = "Write error";
      raised.general_code = vm::general::kWrite;
      break;
    case subcode::kCorrupt:
      raised.description = "Corruption detected";
      raised.general_code = vm::general::kCorruption;
      break;
    // Every subcode other than read, write and corruption is reported as an open error.
    default:
      raised.description = "Open error";
      raised.general_code = vm::general::kOpen;
      break;
  }
  const bool open_refused = (error.subcode == subcode::kOpenTable ||
                             error.subcode == subcode::kOpenMemo) && error.os_code == 32;
  if (open_refused) network_flag() = true;
  const vm::Answer answer = vm::raise(std::move(raised));
  // Retry becomes Default when the driver did not allow a retry, so the caller never gets Retry
  // for an error it cannot repeat.
  if (answer == vm::Answer::Retry && !error.can_retry) return vm::Answer::Default;
  return answer;
}

bool network_error_flag() { return network_flag(); }
void set_network_error_flag(bool on) { network_flag() = on; }

}  // namespace quentar::tables

// The error log "error.log" in the working folder, written anew for a failure that ends through
// "Quit": the machine, the settings, the open tables, the error, the call trace and the screen.
#pragma once

#include <string>

#include "platform/vm/error.h"

namespace quentar::errors {

// The log's text, lines ending in CR LF.
std::string error_log_text(const vm::Error& error);
// Writes it; when the file cannot be created nothing is written and nothing is reported.
void write_error_log(const vm::Error& error);

}  // namespace quentar::errors

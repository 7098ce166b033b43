// The default error handler: silent failures, the message of an error, and the lines that "Quit"
// writes on the console before the run ends with exit code 1.
#pragma once

#include <string>
#include <vector>

#include "platform/vm/error.h"

namespace quentar::errors {

struct HandlerOptions {
  bool no_alert = false;  // the //NOALERT switch
};

// Installs the default handler as the run-time's error handler.
void install_default_handler(HandlerOptions options);

// "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()"
std::string message(const vm::Error& error);

// "Error at ...:" naming where the error arose, then one "Called from :" line per procedure
// outward from the one that called the failing code.
std::vector<std::string> call_trace(const vm::Error& error);

// The console lines of "Quit": the message (with " (DOS Error N)"), an empty line, "Error at ...:"
// and one "Called from :" line per procedure outward from the one that called the failing code.
std::vector<std::string> quit_lines(const vm::Error& error);

}  // namespace quentar::errors

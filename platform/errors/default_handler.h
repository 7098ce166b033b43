// The default error handler: silent failures, the alert box and its answers, and the lines that
// "Quit" writes on the console before the run ends with exit code 1.
#pragma once

#include <string>
#include <vector>

#include "platform/vm/error.h"

namespace quentar::errors {

struct HandlerOptions {
  bool no_alert = false;  // the //NOALERT switch
};

// Installs the default handler as the run-time's error handler. An open refused with code 32
// that may be defaulted sets the network-error flag and fails without a message. Any other error
// shows the alert box; with no_alert, or when no key can ever arrive (the off-screen console),
// it ends the run as "Quit" does.
void install_default_handler(HandlerOptions options);

// "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()"
std::string message(const vm::Error& error);
// The argument list as the message shows it: "()", "(3, -1)".
std::string argument_list(const vm::Error& error);

// "Error at ...: DBUSEAREA(0) in Module: "
std::string error_at(const vm::Error& error);
// One "Called from :" line per active procedure outward from the one that called the failing
// code: "Called from : MAIN(33) in Module: QUENTAR".
std::vector<std::string> called_from();

// The console lines of "Quit": the message (with " (DOS Error N)"), an empty line, error_at and
// the called_from lines.
std::vector<std::string> quit_lines(const vm::Error& error);

}  // namespace quentar::errors

// "init.cld", the debugger's settings file in the working folder: one command a line, read when the
// debugger is created. Of its commands only "OPTIONS NORUNATSTARTUP" acts: breakpoint commands
// would come before the screen was first shown, when none is accepted.
#pragma once

#include <istream>

namespace quentar::debugger {

struct InitOptions {
  bool run_at_startup = true;  // off: the debugger's screen opens at the first line
};

// Lines end in LF or CR LF; words are split on blanks and tabs and compared whole without regard
// to case; words after a command's parameter are ignored.
InitOptions parse_init_commands(std::istream& commands);

// The options of "init.cld" in the working folder (its name matched as table names are); the
// defaults when there is none or it cannot be read.
InitOptions read_init_file();

}  // namespace quentar::debugger

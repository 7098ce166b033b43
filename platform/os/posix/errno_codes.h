// POSIX errno values as the operating-system codes the run-time shows (Windows system codes).
#pragma once

#include "platform/os/services.h"

namespace quentar::os::posix {

// EIO is the one errno whose code depends on what failed: 30 on reads, 29 on writes.
enum class Direction { kRead, kWrite };

// The code for error_number; 31 (general failure) for any errno without an entry of its own.
OsCode code_from_errno(int error_number, Direction direction);

}  // namespace quentar::os::posix

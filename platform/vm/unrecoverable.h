// Unrecoverable run-time errors: reported on standard error (and in a message box), appended to
// "error.log" when the error has a text of its own, and the process ends with exit code 1 at once,
// without the shut-down.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quentar::vm {

[[noreturn]] void unrecoverable(std::uint32_t number, const std::string& text, bool own_text);

// Called before the process ends on an unrecoverable error (the terminal's settings restored).
void add_emergency_restore(std::function<void()> restore);

}  // namespace quentar::vm

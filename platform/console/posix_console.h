// The POSIX terminal backend, for the platform file and for tests that drive it on a
// pseudo-terminal.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/console/backend.h"

namespace quentar::console {

// The backend on an open terminal descriptor: raw input, autowrap off, the terminal's settings
// restored at every exit. nullptr when fd is no terminal. Closes fd at restore when owns_fd.
std::unique_ptr<Backend> make_terminal_backend(int fd, bool owns_fd);

// write() calls made on terminals so far (the cost of an update).
std::size_t terminal_write_calls();

// True when the locale named by LC_ALL, else LC_CTYPE, else LANG (the first that is set and not
// empty) uses UTF-8.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace quentar::console

// The Windows console backend's control handler, for the test that calls it in-process (a
// Ctrl+Break or a close request cannot be produced from outside under every console host).
#pragma once

#include <cstdint>

namespace quentar::console {

// What the console control handler does with one control event (a CTRL_*_EVENT value); true
// when the event is handled here. Ctrl+Break sets the break flag; Ctrl+C does nothing (it arrives
// as a key). A close, log-off or shut-down request sets the break flag and then waits, at most
// wait_ms, until the shut-down has closed the tables and released the console: the system ends
// the process as soon as the handler returns.
bool handle_control_event(std::uint32_t event, std::uint32_t wait_ms);

// How long the installed handler waits on a close request: about what the system grants.
constexpr std::uint32_t kCloseRequestWaitMs = 5000;

}  // namespace quentar::console

// The run-time's initialisation, start call and shut-down, in their order: the one place that
// knows every layer. The modules have registered before run() is called.
#pragma once

#include <functional>

namespace quentar::runtime {

struct StartOptions {
  // Registers the table drivers; false stops the start with unrecoverable error 9004. Test builds
  // replace it.
  std::function<bool()> register_drivers;
  // Opens the console; the process's terminal (else off-screen) when not given. Test builds open
  // a scripted one.
  std::function<void()> open_console = nullptr;
};

// Initialises the run-time, calls the start procedure with the program's arguments, shuts down,
// and returns the exit code.
int run(int argc, char** argv, const StartOptions& options = {});

}  // namespace quentar::runtime

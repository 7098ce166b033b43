// QUENTAR for the sweeps, tests only: its services are the probe over the fault injector over the
// platform's own. QUENTAR_FAULT arms one fault ("write:3:short"); QUENTAR_STOP stops the process
// at one call ("write:12:kill", "write:12:half", "write:1:pause" with QUENTAR_GATE naming the
// gate file); QUENTAR_TRACE names a file that receives the trace of every I/O call at exit.
#include <cstdlib>
#include <fstream>

#include "platform/os/fault_injecting_services.h"
#include "platform/runtime/runtime.h"
#include "platform/vm/executor.h"
#include "tests/faults/probe/probe_services.h"

int main(int argc, char** argv) {
  using quentar::faults::ProbeServices;
  static quentar::os::FaultInjectingServices faulty(quentar::os::platform_services());
  static ProbeServices probe(faulty, [] {
    const auto& frames = quentar::vm::frames();
    return frames.empty() ? std::string() : std::string(frames.back().name());
  });
  quentar::os::install_services(&probe);
  if (const char* fault = std::getenv("QUENTAR_FAULT")) {
    if (auto parsed = quentar::os::parse_fault(fault)) faulty.arm(*parsed);
  }
  if (const char* stop = std::getenv("QUENTAR_STOP")) {
    const char* gate = std::getenv("QUENTAR_GATE");
    if (auto parsed = quentar::faults::parse_stop(stop)) probe.stop_at(*parsed, gate ? gate : "");
  }
  const int code = quentar::runtime::run(argc, argv);
  if (const char* path = std::getenv("QUENTAR_TRACE")) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& entry : probe.trace()) out << quentar::faults::format_entry(entry) << '\n';
  }
  return code;
}

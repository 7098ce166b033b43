// QUENTAR with fault-injecting file services, for tests only: QUENTAR_FAULT names the one I/O call
// to fail ("write:3:short"); QUENTAR_FAULT_COUNTS names a file that receives the count of each
// kind of call at exit, so a sweep can learn its injection points.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/fault_injecting_services.h"
#include "platform/runtime/runtime.h"

int main(int argc, char** argv) {
  using quentar::os::FaultInjectingServices;
  static FaultInjectingServices faulty(quentar::os::platform_services());
  quentar::os::install_services(&faulty);
  if (const char* fault = std::getenv("QUENTAR_FAULT")) {
    if (auto parsed = quentar::os::parse_fault(fault)) faulty.arm(*parsed);
  }
  const int code = quentar::runtime::run(argc, argv);
  if (const char* counts = std::getenv("QUENTAR_FAULT_COUNTS")) {
    if (FILE* out = std::fopen(counts, "w")) {
      const char* names[] = {"open", "read", "write", "truncate", "flush", "close", "create_temp", "size"};
      for (std::size_t k = 0; k < FaultInjectingServices::kKinds; ++k) {
        std::fprintf(out, "%s %llu\n", names[k],
                     static_cast<unsigned long long>(
                         faulty.count(static_cast<FaultInjectingServices::Kind>(k))));
      }
      std::fclose(out);
    }
  }
  return code;
}

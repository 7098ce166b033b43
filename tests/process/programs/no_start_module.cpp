// A module whose MAIN has no start flag, so the system has no start procedure.
#include "tests/process/programs/test_module.h"

[[gnu::constructor(101)]] static void register_module_without_start() {
  using namespace quentar::vm::scope;
  quentar::testing::register_test_module("NOSTART", kPublic | kDefinedHere,
                                         quentar::vm::kCodeVersion);
}

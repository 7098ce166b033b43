// A module built for code version 9.
#include "tests/process/programs/test_module.h"

[[gnu::constructor(101)]] static void register_old_module() {
  using namespace quentar::vm::scope;
  quentar::testing::register_test_module("OLDMOD", kPublic | kStart | kDefinedHere, 9);
}

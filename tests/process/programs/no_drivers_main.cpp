// QUENTAR whose table driver registration fails, for tests only.
#include "platform/runtime/runtime.h"

int main(int argc, char** argv) {
  return quentar::runtime::run(argc, argv, {.register_drivers = [] { return false; }});
}

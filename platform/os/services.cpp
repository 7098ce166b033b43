#include "platform/os/services.h"

#include "platform/os/backend.h"

namespace quentar::os {
namespace {

Services*& installed() {
  static Services* replacement = nullptr;
  return replacement;
}

}  // namespace

Services& platform_services() {
  // Never destroyed: shut-down code and unrecoverable errors may still reach it while static
  // objects are being destroyed.
  static Services* const own = make_platform_services().release();
  return *own;
}

Services& services() {
  Services* replacement = installed();
  return replacement != nullptr ? *replacement : platform_services();
}

void install_services(Services* replacement) { installed() = replacement; }

}  // namespace quentar::os

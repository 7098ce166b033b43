// Internal to platform/os: the one function each backend (posix/, windows/) defines.
#pragma once

#include <memory>

#include "platform/os/services.h"

namespace quentar::os {

// Makes the services of the platform this build runs on.
std::unique_ptr<Services> make_platform_services();

}  // namespace quentar::os

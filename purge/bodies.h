// The procedure bodies of the module, built once from the program's statements.
#pragma once

#include "platform/vm/body_builder.h"

namespace quentar::purge {

vm::OwnedBody main_body();
vm::OwnedBody init_lines_body();

}  // namespace quentar::purge

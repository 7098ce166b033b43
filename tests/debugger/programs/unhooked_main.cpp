// QUENTAR without the debugger hook, for comparisons in tests only: a module registered right after
// QUENTAR defines __DBGENTRY first, with a routine that arms nothing, so the debugger's own module
// cannot take the name over and the run-time's arming step installs no hook.
#include "platform/runtime/runtime.h"
#include "platform/vm/symbols.h"

namespace {

using namespace quentar::vm;

void arm_nothing(Call&) {}

SymbolEntry unhooked_symbols[] = {
    {"__DBGENTRY", scope::kPublic | scope::kDefinedHere, arm_nothing, nullptr},
};

[[gnu::constructor(102)]] void register_unhooked() {
  register_module(unhooked_symbols, 1, "UNHOOKED", kCodeVersion, nullptr);
}

}  // namespace

int main(int argc, char** argv) { return quentar::runtime::run(argc, argv); }

// The process entry: the modules registered before it ran; the run-time does the rest.
#include "platform/runtime/runtime.h"

int main(int argc, char** argv) { return quentar::runtime::run(argc, argv); }

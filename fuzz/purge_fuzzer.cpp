// libFuzzer target: table and memo file bytes through open, walk, pack and a second open.
#include <cstdio>
#include <cstdlib>

#include "fuzz/purge_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto broken = quentar::fuzz::run_purge_input({data, size})) {
    std::fprintf(stderr, "broken: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}

// The fuzzer's seed corpus, made by the table builder: tables of every version and memo kind,
// every field type, deleted and encrypted records, and a few damaged layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentar::fuzz {

struct SeedInput {
  std::string name;
  std::vector<std::uint8_t> bytes;  // in the layout of make_input()
};

std::vector<SeedInput> seed_inputs();

}  // namespace quentar::fuzz

// Writes the fuzzer's seed corpus into a folder, one file per seed.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/seed_inputs.h"

// Writes each seed as its own file named after the seed, truncating any file of that name already
// in the folder. It returns 2 on a wrong argument count and 1 at the first failed write; seeds
// written before that failure stay on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seed_corpus FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const auto& seed : quentar::fuzz::seed_inputs()) {
    std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    // The stream state catches both a file that could not be opened and a write that failed.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (folder / seed.name).c_str());
      return 1;
    }
  }
  return 0;
}

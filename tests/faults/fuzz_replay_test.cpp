// Replays through the fuzzer's entry point, in this (non-fuzzer) build: every input the fuzzer
// found a fault with (fuzz/regressions/), and the seed corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz/purge_input.h"
#include "fuzz/seed_inputs.h"
#include "tests/support/process.h"

namespace quentar::fuzz {
namespace {

// The folder of kept inputs in the source tree (set by CMake for the test).
std::filesystem::path regressions() {
  const char* source = std::getenv("QUENTAR_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "fuzz" / "regressions";
}

TEST(FuzzReplay, KeptInputsRunWithoutBreakingARule) {
  ASSERT_TRUE(std::filesystem::is_directory(regressions())) << regressions();
  for (const auto& entry : std::filesystem::directory_iterator(regressions())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    const std::string bytes = testing::read_file(entry.path());
    const auto broken = run_purge_input(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_FALSE(broken.has_value()) << entry.path().filename() << ": " << broken.value_or("");
  }
}

TEST(FuzzReplay, SeedInputsRunWithoutBreakingARule) {
  for (const SeedInput& seed : seed_inputs()) {
    const auto broken = run_purge_input(seed.bytes);
    EXPECT_FALSE(broken.has_value()) << seed.name << ": " << broken.value_or("");
  }
}

}  // namespace
}  // namespace quentar::fuzz

// Programs of the Windows build, run under wine for the process tests: a private wine prefix whose
// wineserver stays up between programs, no display (the system message box then returns at once)
// and no launcher notes on standard error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quentar::testing {

// The folder of the Windows build: the environment variable QUENTAR_WINDOWS_BUILD_DIR when set,
// else the CMake setting of that name; empty when none was given.
std::filesystem::path windows_build_folder();

// A shell command line that runs program (a path inside the Windows build) under wine with args,
// which are given already quoted for the shell.
std::string wine_command(const std::string& program, const std::string& args = "");

// The prefix's temporary folder (what GetTempPathW gives the programs).
std::filesystem::path wine_temp_folder();

// Tests of the Windows build: skipped when no Windows build is given; otherwise the prefix is made
// (the first time takes a while) and its wineserver and system processes are running, with their
// output away from any test's pipes.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace quentar::testing

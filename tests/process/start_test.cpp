// The start of the process: unrecoverable errors before MAIN runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"

namespace quentar::testing {
namespace {

// Programs built under tests/process, each pairing the runtime with one of the test modules or a
// changed runtime option.
std::filesystem::path program(const char* name) { return build_folder() / "tests/process" / name; }

// The module "OLDMOD" is registered with code version 9; the text must name it and the version,
// and no "initialiser.ran" shows no static initialiser ran.
TEST(Start, CodeVersionOtherThan10IsUnrecoverable9000BeforeAnythingRuns) {
  TempFolder folder;
  // Seeding the log shows the 9000 text is appended after "earlier\r\n" instead of replacing the
  // file.
  write_file(folder / "error.log", "earlier\r\n");
  const ProcessResult result = run_process(program("quentar_bad_version"), folder.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("\nUnrecoverable error 9000: ")) << result.err;
  EXPECT_NE(result.err.find("OLDMOD"), std::string::npos);
  EXPECT_NE(result.err.find("9"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder / "initialiser.ran"));
  // The error has a text of its own: it is appended to the log.
  const std::string log = read_file(folder / "error.log");
  EXPECT_TRUE(log.starts_with("earlier\r\n"));
  EXPECT_NE(log.find("Unrecoverable error 9000: "), std::string::npos);
  EXPECT_NE(log.find("OLDMOD"), std::string::npos);
}

// MAIN lacks the start flag; the marker file proves the static initialisers ran before the 9013
// check ended the run.
TEST(Start, NoStartProcedureIsUnrecoverable9013AfterTheStaticInitialisers) {
  TempFolder folder;
  const ProcessResult result = run_process(program("quentar_no_start"), folder.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "\nUnrecoverable error 9013: No starting procedure\n");
  EXPECT_TRUE(std::filesystem::exists(folder / "initialiser.ran"));
  EXPECT_FALSE(std::filesystem::exists(folder / "error.log"));  // a standard text adds nothing
}

// The register_drivers option returns false, which must give 9004 on stderr and no error log.
TEST(Start, FailedDriverRegistrationIsUnrecoverable9004AndMainNeverRuns) {
  TempFolder folder;
  const ProcessResult result = run_process(program("quentar_no_drivers"), folder.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "\nUnrecoverable error 9004: RDD invalid or failed to load\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "error.log"));
}

// Even a run that ends in 9013 empties a trace.log left from before.
TEST(Start, TraceLogIsEmptiedAtStart) {
  TempFolder folder;
  write_file(folder / "trace.log", "old trace");
  run_process(program("quentar_no_start"), folder.path());
  EXPECT_EQ(read_file(folder / "trace.log"), "");
}

}  // namespace
}  // namespace quentar::testing

// QUENTAR run as a process without a terminal, on real tables in a temporary folder.
#include <gtest/gtest.h>

#include "tests/process/purge_fixture.h"
#include "tests/support/process.h"

namespace quentar::testing {
namespace {

using tablegen::MemoKind;

// Bounds passed to PurgeFixture::after: only unmarked records whose 1-based number is above the
// bound survive, so each table below is sized a little past its bound.
constexpr std::uint32_t kBound205 = 11452;
constexpr std::uint32_t kBound206 = 39897;

std::filesystem::path quentar() { return build_folder() / "quentar"; }

// With mixed_table's flags indexed by n % 7, records 2, 4 and 5 of each seven are "*", "E" and
// "D"; of the records past the bound, the "*" and "D" ones are dropped and the "E" ones kept.
struct Tables {
  PurgeFixture k205 = mixed_table(kBound205 + 40, MemoKind::None);
  PurgeFixture k206 = mixed_table(kBound206 + 25, MemoKind::Fpt);

  // Writes the "before" form of each table: k205 without a memo file, k206 with an ".fpt" one.
  void write(const TempFolder& folder) const {
    k205.before().write(folder.path(), "k205");
    k206.before().write(folder.path(), "k206");
  }
  // The expected bytes come from after(), whose header carries today's date, computed when this
  // check runs.
  void expect_purged(const TempFolder& folder) const {
    EXPECT_EQ(read_file(folder / "k205.dbf"), k205.after(kBound205).dbf_bytes());
    EXPECT_EQ(read_file(folder / "k206.dbf"), k206.after(kBound206).dbf_bytes());
    EXPECT_EQ(read_file(folder / "k206.fpt"), k206.after(kBound206).memo_bytes());
  }
};

TEST(Run, PurgesBothTablesByteForByteAndEndsWithExitCode0) {
  TempFolder folder;
  Tables tables;
  tables.write(folder);
  const ProcessResult result = run_process(quentar(), folder.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  tables.expect_purged(folder);
  EXPECT_FALSE(std::filesystem::exists(folder / "error.log"));
}

// Leading "//" or "/" arguments must leave the tables exactly as a run with no arguments does.
TEST(Run, ArgumentsAndSwitchesChangeNothing) {
  TempFolder folder;
  Tables tables;
  tables.write(folder);
  const ProcessResult result =
      run_process(quentar(), folder.path(), {"first", "//SWITCH", "/single", "third"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  tables.expect_purged(folder);
}

TEST(Run, DbtMemoFileIsRebuiltWithTheKeptValuesOnly) {
  TempFolder folder;
  const PurgeFixture k205 = mixed_table(kBound205 + 30, MemoKind::Dbt);
  const PurgeFixture k206 = mixed_table(kBound206 + 30, MemoKind::Smt);
  k205.before().write(folder.path(), "k205");
  k206.before().write(folder.path(), "k206");
  ASSERT_EQ(run_process(quentar(), folder.path()).exit_code, 0);
  EXPECT_EQ(read_file(folder / "k205.dbf"), k205.after(kBound205).dbf_bytes());
  EXPECT_EQ(read_file(folder / "k205.dbt"), k205.after(kBound205).memo_bytes());
  EXPECT_EQ(read_file(folder / "k206.dbf"), k206.after(kBound206).dbf_bytes());
  EXPECT_EQ(read_file(folder / "k206.smt"), k206.after(kBound206).memo_bytes());
}

TEST(Run, TablesWithFewerRecordsThanTheBoundEndAsHeaderAndEndOfFileByte) {
  TempFolder folder;
  const PurgeFixture small = mixed_table(30, MemoKind::None);
  small.before().write(folder.path(), "k205");
  small.before().write(folder.path(), "k206");
  ASSERT_EQ(run_process(quentar(), folder.path()).exit_code, 0);
  // kBound205 serves for both files: with 30 records both bounds are above every record number, so
  // after() adds nothing and leaves the header plus one byte.
  const std::string expected = small.after(kBound205).dbf_bytes();
  EXPECT_EQ(read_file(folder / "k205.dbf"), expected);
  EXPECT_EQ(expected.size(), small.before().header_length() + 1u);
  EXPECT_EQ(read_file(folder / "k206.dbf"), expected);
}

TEST(Run, MissingTableEndsThroughQuitWithExitCode1AndLeavesTheOtherUntouched) {
  TempFolder folder;
  Tables tables;
  tables.k206.before().write(folder.path(), "k206");
  const std::string k206_before = read_file(folder / "k206.dbf");
  const ProcessResult result = run_process(quentar(), folder.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");  // off-screen: the lines go to the screen nobody sees
  EXPECT_EQ(read_file(folder / "k206.dbf"), k206_before);
  const std::string log = read_file(folder / "error.log");
  EXPECT_NE(log.find("Error DBFNTX/1001  Open error: k205.dbf Arguments: ()"), std::string::npos);
  EXPECT_NE(log.find("Called from : MAIN(33) in Module: QUENTAR\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quentar::testing

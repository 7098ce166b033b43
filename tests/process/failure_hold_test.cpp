// A table held by another QUENTAR: the second run's open fails without a message and its first
// selection of "vd" fails with "Alias does not exist".
#include "tests/process/failure_cases.h"
#include "tests/support/tmux.h"

namespace quentar::testing::failures {
namespace {

TEST(Hold, AnotherQuentarWalkingTheTableMakesTheOpenSilentAndTheAliasFailureEndsTheRun) {
  TempFolder folder;
  // So many records that the first run is still walking when the second starts.
  TableBuilder big(0x03, {{"F", 'C', 1, 0}});
  for (int n = 0; n < 3000000; ++n) big.add(' ', {"x"});
  big.write(folder.path(), "k205");
  standard_k206(folder);
  const std::string k206 = read_file(folder / "k206.dbf");

  TmuxTerminal first(folder.path(), quentar().string() + " 2>first.txt", 80, 24);
  ASSERT_TRUE(first.wait_for("lendo..: "));
  const ProcessResult second = run_process(quentar(), folder.path(), {"//noalert"});
  first.send_keys("M-c");
  ASSERT_EQ(first.wait_exit(), 0);  // a user break: it did hold the table all the while

  EXPECT_EQ(second.exit_code, 1);
  const auto fields = error_fields(read_file(folder / "error.log"));
  EXPECT_EQ(fields.at("Message"), kAliasFailure);
  EXPECT_EQ(fields.at("Procedure"), "DBSELECTAREA");
  const std::string log = read_file(folder / "error.log");
  EXPECT_NE(log.find("\r\nCalled from : MAIN(35) in Module: QUENTAR\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Open error"), std::string::npos);  // nothing was shown for the open
  expect_file(folder / "k206.dbf", k206);
}

}  // namespace
}  // namespace quentar::testing::failures

// Exclusive access under contention: while one QUENTAR holds "k205", a second one started in the
// same folder is refused silently (code 32) and ends with "Alias does not exist"; the first one's
// result is unaffected. On POSIX the hold is an advisory lock, so the test's own holder locks too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/faults/sweep_runner.h"

namespace quentar::faults {
namespace {

std::filesystem::path quentar() { return testing::build_folder() / "quentar"; }

// The error.log of a run that the alias selection of the first pass ended.
void expect_alias_failure(const std::filesystem::path& folder) {
  const std::string log = testing::read_file(folder / "error.log");
  EXPECT_NE(log.find("\nMessage: Error BASE/1002  Alias does not exist: vd Arguments: ()\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\nProcedure: DBSELECTAREA\r\n"), std::string::npos);
  EXPECT_NE(log.find("Called from : MAIN(35) in Module: QUENTAR\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Open error"), std::string::npos);  // the refused open shows nothing
}

bool wait_for(const std::filesystem::path& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Contention : public ::testing::Test {
 protected:
  const SweepTable k205{"k205", kBound205, sparse_table(kBound205, 3000, MemoKind::Fpt, 64, 5)};
  const SweepTable k206{"k206", kBound206, sparse_table(kBound206, 500, MemoKind::None, 0, 50)};
  testing::TempFolder folder;

  void SetUp() override {
    k205.write(folder.path());
    k206.write(folder.path());
  }
  void expect_files(const SweepTable& table, const std::string& dbf, const std::string& memo) {
    EXPECT_EQ(testing::read_file(folder / table.dbf_name()), dbf) << table.dbf_name();
    if (!table.memo_name().empty()) {
      EXPECT_EQ(testing::read_file(folder / table.memo_name()), memo) << table.memo_name();
    }
  }
};

TEST_F(Contention, ASecondRunWhileTheFirstHoldsK205EndsWithAliasDoesNotExist) {
  // The first run holds k205 and waits at its first write (the first mark of the walk) until the
  // second run has ended.
  const std::filesystem::path gate = folder / "gate";
  auto first = std::async(std::launch::async, [&] {
    return run_program(probe_program(), folder.path(), {"//NOALERT"},
                       {{"QUENTAR_STOP", "write:1:pause"}, {"QUENTAR_GATE", gate.string()}});
  });
  ASSERT_TRUE(wait_for(gate.string() + ".reached", std::chrono::seconds(60)));

  const testing::ProcessResult second = run_program(quentar(), folder.path(), {"//NOALERT"}, {});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "");
  expect_alias_failure(folder.path());
  std::filesystem::remove(folder / "error.log");

  testing::write_file(gate, "");
  const testing::ProcessResult result = first.get();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "error.log"));
  expect_files(k205, k205.dbf_after(), k205.memo_after());
  expect_files(k206, k206.dbf_after(), k206.memo_after());
}

TEST_F(Contention, AMemoFileHeldByAnotherLockingProcessRefusesTheOpenSilently) {
  const int held = ::open((folder / k205.memo_name()).c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const testing::ProcessResult run = run_program(quentar(), folder.path(), {"//NOALERT"}, {});
  ::close(held);
  EXPECT_EQ(run.exit_code, 1);
  expect_alias_failure(folder.path());
  expect_files(k205, k205.dbf_before(), k205.memo_before());
  expect_files(k206, k206.dbf_before(), k206.memo_before());
}

}  // namespace
}  // namespace quentar::faults

// The crash sweep: QUENTAR is killed with SIGKILL at many points of the walk and the pack of two
// large tables (one with a memo file): before a write, halfway through one, before a cut, and
// after delays spread over a run. After each kill both tables open in the table engine, every
// record to be kept is present at least once, and outside the window between the copy-back of the
// memo rebuild and the end of the record moves each kept record still leads to its memo values.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "tests/faults/call_map.h"
#include "tests/faults/sweep_runner.h"

namespace quentar::faults {
namespace {

using std::chrono::milliseconds;

struct Kill {
  std::string stop;                    // QUENTAR_STOP, "" for a kill after a delay
  std::optional<std::size_t> call;     // the call it stops at
  bool halfway = false;
  milliseconds delay{0};
};

// Kills at I/O calls: a few writes of each walk spread over it, and every write, cut and flush
// of each pack and close, before the call and (for writes of more than one byte) halfway.
std::vector<Kill> kills_at_calls(const CallMap& calls) {
  std::vector<Kill> kills;
  const auto add = [&](std::size_t i, bool halfway) {
    const TraceEntry& call = calls.trace()[i];
    kills.push_back({std::string(kind_name(call.kind)) + ":" + std::to_string(call.nth) +
                         (halfway ? ":half" : ":kill"),
                     i, halfway, {}});
  };
  for (const SweepTable* table : calls.tables()) {
    std::vector<std::size_t> walk;
    for (std::size_t i = 0; i < calls.trace().size(); ++i) {
      const TraceEntry& call = calls.trace()[i];
      if (calls.owner(i) != table) continue;
      if (call.operation == "DBSKIP" && call.kind == Kind::kWrite) walk.push_back(i);
      const bool late = call.operation == "__DBPACK" || call.operation == "DBCLOSEAREA";
      const bool changes = call.kind == Kind::kWrite || call.kind == Kind::kTruncate ||
                           call.kind == Kind::kFlush;
      if (!late || !changes) continue;
      add(i, false);
      if (call.kind == Kind::kWrite && call.size > 1) add(i, true);
    }
    constexpr std::size_t kWalkKills = 6;
    for (std::size_t k = 0; k < kWalkKills && !walk.empty(); ++k) {
      add(walk[k * (walk.size() - 1) / (kWalkKills - 1)], k % 2 == 1);
    }
  }
  return kills;
}

TEST(CrashSweep, AKillAnywhereInTheWalkOrThePackLosesNoKeptRecord) {
  const SweepTable k205("k205", kBound205, sparse_table(kBound205, 40000, MemoKind::Fpt, 32, 3));
  const SweepTable k206("k206", kBound206, sparse_table(kBound206, 30000, MemoKind::None, 0, 4));
  const std::vector<const SweepTable*> tables = {&k205, &k206};
  const CallMap calls(tables, clean_trace(tables));
  ASSERT_FALSE(HasFailure());

  std::vector<Kill> kills = kills_at_calls(calls);
  const std::size_t at_calls = kills.size();
  // Kills after delays spread over the time a clean run of the product takes.
  const auto started = std::chrono::steady_clock::now();
  const RunResult timed_clean =
      run_in_fresh_folder(testing::build_folder() / "quentar", tables, {});
  const auto duration =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(timed_clean.process.exit_code, 0);
  constexpr int kTimedKills = 16;
  for (int k = 0; k < kTimedKills; ++k) {
    kills.push_back({"", std::nullopt, false, duration * (2 * k + 1) / (2 * kTimedKills)});
  }

  std::mutex engine;  // the table engine is one per process
  std::vector<std::string> problems(kills.size());
  in_parallel(kills.size(), [&](std::size_t n) {
    const Kill& kill = kills[n];
    std::map<std::string, std::string> reports;
    RunOptions options;
    if (kill.call) {
      options.env = {{"QUENTAR_STOP", kill.stop}};
    } else {
      options.kill_after = kill.delay;
    }
    options.inspect = [&](const std::filesystem::path& folder) {
      const std::lock_guard<std::mutex> hold(engine);
      for (const SweepTable* table : tables) {
        reports[table->name()] = engine_misses_kept(*table, folder);
      }
    };
    const RunResult run = run_in_fresh_folder(
        kill.call ? probe_program() : testing::build_folder() / "quentar", tables,
        std::move(options));
    std::string& problem = problems[n];
    if (kill.call && run.process.exit_code != -1) {
      problem = "not killed: exit code " + std::to_string(run.process.exit_code);
      return;
    }
    bool begun = true;  // whether the table's pass had begun when the kill came
    for (const SweepTable* table : tables) {
      const auto file = [&](const std::string& name) {
        const auto found = run.files.find(name);
        return found == run.files.end() ? std::string() : found->second;
      };
      const std::string dbf = file(table->dbf_name());
      const std::string memo = table->memo_name().empty() ? "" : file(table->memo_name());
      if (!begun && (dbf != table->dbf_before() || memo != table->memo_before())) {
        problem = table->name() + " was changed before its pass";
      }
      const bool readable = kill.call && !calls.in_memo_window(*kill.call, kill.halfway);
      if (problem.empty()) problem = table->missing_kept(dbf, memo, readable);
      if (problem.empty()) problem = reports[table->name()];
      if (!problem.empty()) return;
      if (kill.call && calls.owner(*kill.call) == table) begun = false;
    }
  });

  std::size_t passed = 0;
  for (std::size_t n = 0; n < kills.size(); ++n) {
    if (problems[n].empty()) {
      ++passed;
      continue;
    }
    const Kill& kill = kills[n];
    if (kill.call) {
      const TraceEntry& call = calls.trace()[*kill.call];
      ADD_FAILURE() << kill.stop << " (" << call.operation << ", "
                    << std::filesystem::path(call.path).filename().string() << " at "
                    << call.offset << "): " << problems[n];
    } else {
      ADD_FAILURE() << "kill after " << kill.delay.count() << " ms: " << problems[n];
    }
  }
  std::printf("crash sweep: %zu kills (%zu at I/O calls, %zu after delays up to %lld ms), "
              "%zu pass\n",
              kills.size(), at_calls, kills.size() - at_calls,
              static_cast<long long>(duration.count()), passed);
  EXPECT_EQ(passed, kills.size());
}

}  // namespace
}  // namespace quentar::faults

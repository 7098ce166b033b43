// Running the probe program for the sweeps: one run in a fresh folder of its own, runs in
// parallel, and the folder's files afterwards.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "tests/faults/probe/trace.h"
#include "tests/faults/sweep_tables.h"
#include "tests/support/process.h"

namespace quentar::faults {

struct RunResult {
  testing::ProcessResult process;
  std::map<std::string, std::string> files;  // every file the folder holds at the end, by name
  std::string temp_folder;                   // the run's TMPDIR
  std::vector<std::string> temp_left;        // files left in it
  std::string error_log;
  std::map<std::string, std::string> engine_reports;  // by table name: "" when nothing is missing
};

std::filesystem::path probe_program();

// How long one run may take before it counts as hung.
constexpr std::chrono::milliseconds kRunLimit{120'000};

// Runs program in folder with args, without a terminal (its own session), standard input from
// /dev/null, env added to this process's environment; killed with SIGKILL once limit has passed
// (exit code -1). Safe to call from several threads at once.
testing::ProcessResult run_program(const std::filesystem::path& program,
                                   const std::filesystem::path& folder,
                                   const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env,
                                   std::chrono::milliseconds limit = kRunLimit);

// Writes the tables into a fresh folder, runs program there with //NOALERT and the options'
// environment (TMPDIR is a folder of the run's own), and reads back every file.
struct RunOptions {
  std::map<std::string, std::string> env;
  // Runs while the folder still exists.
  std::function<void(const std::filesystem::path&)> inspect;
  // SIGKILL after this long, unless the program has ended by then.
  std::optional<std::chrono::milliseconds> kill_after;
};
RunResult run_in_fresh_folder(const std::filesystem::path& program,
                              const std::vector<const SweepTable*>& tables, RunOptions options);

// Calls work(i) for i in [0, count) on as many threads as the machine has cores.
void in_parallel(std::size_t count, const std::function<void(std::size_t)>& work);

// The trace of a clean run of the probe on tables; fails the test when the run is not clean.
std::vector<TraceEntry> clean_trace(const std::vector<const SweepTable*>& tables);

}  // namespace quentar::faults

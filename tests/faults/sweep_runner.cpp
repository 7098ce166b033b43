#include "tests/faults/sweep_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace quentar::faults {

std::filesystem::path probe_program() {
  return testing::build_folder() / "tests/faults/quentar_probe";
}

namespace {

// Runs program in folder without a terminal, killed with SIGKILL after delay unless it has ended.
testing::ProcessResult run_killed_after(const std::filesystem::path& program,
                                        const std::filesystem::path& folder,
                                        const std::map<std::string, std::string>& env,
                                        std::chrono::milliseconds delay) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::string alert = "//NOALERT";
  char* argv[] = {path.data(), alert.data(), nullptr};
  const std::string where = folder.string();

  testing::ProcessResult result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(where.c_str()) != 0) _exit(127);
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

RunResult run_in_fresh_folder(const std::filesystem::path& program,
                              const std::vector<const SweepTable*>& tables, RunOptions options) {
  testing::TempFolder folder;
  const std::filesystem::path temp = folder / "tmp";
  const std::filesystem::path work = folder / "work";
  std::filesystem::create_directory(temp);
  std::filesystem::create_directory(work);
  for (const SweepTable* table : tables) table->write(work);
  options.env["TMPDIR"] = temp.string();
  RunResult result;
  result.temp_folder = temp.string();
  result.process = options.kill_after
                       ? run_killed_after(program, work, options.env, *options.kill_after)
                       : testing::run_process(program, work, {"//NOALERT"}, options.env, 120);
  for (const auto& path : files_in(work)) {
    result.files[path.filename().string()] = testing::read_file(path);
  }
  for (const auto& path : files_in(temp)) result.temp_left.push_back(path.filename().string());
  if (const auto log = result.files.find("error.log"); log != result.files.end()) {
    result.error_log = log->second;
  }
  if (options.inspect) options.inspect(work);
  return result;
}

void in_parallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < cores; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

std::vector<TraceEntry> clean_trace(const std::vector<const SweepTable*>& tables) {
  testing::TempFolder trace_folder;
  const std::string trace_path = (trace_folder / "trace.txt").string();
  RunOptions options;
  options.env = {{"QUENTAR_TRACE", trace_path}};
  const RunResult clean = run_in_fresh_folder(probe_program(), tables, std::move(options));
  EXPECT_EQ(clean.process.exit_code, 0) << clean.process.err << clean.error_log;
  for (const SweepTable* table : tables) {
    EXPECT_EQ(clean.files.at(table->dbf_name()), table->dbf_after()) << table->name();
    if (!table->memo_name().empty()) {
      EXPECT_EQ(clean.files.at(table->memo_name()), table->memo_after()) << table->name();
    }
  }
  return parse_trace(testing::read_file(trace_path));
}

}  // namespace quentar::faults

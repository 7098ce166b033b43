/*
 * Runs a program as a child in a chosen folder and collects its output, exit code and files for
 * the sweeps. run_program prepares every string and pointer before fork, then reads both output
 * pipes until they close and reaps the child, killing it once its time limit has passed.
 * run_in_fresh_folder lays out tables in a temporary work folder with its own TMPDIR, runs there,
 * and reads back every file. clean_trace makes one unfaulted probe run with QUENTAR_TRACE set,
 * checks the results against the tables' expected bytes and parses the trace. in_parallel spreads
 * indexed work over one thread per core.
 */
#include "tests/faults/sweep_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace quentar::faults {

std::filesystem::path probe_program() {
  return testing::build_folder() / "tests/faults/quentar_probe";
}

testing::ProcessResult run_program(const std::filesystem::path& program,
                                   const std::filesystem::path& folder,
                                   const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env,
                                   std::chrono::milliseconds limit) {
  // Everything the child needs is made before the fork: between fork and exec a child of a
  // process with threads may only make async-signal-safe calls (no allocation).
  std::vector<std::string> environment;
  // Entries in env are appended after the inherited ones rather than replacing them, so a name
  // already in the environment appears twice.
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers point into environment's strings, so environment must not change after this.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string where = folder.string();

  testing::ProcessResult result;
  int out[2];
  int err[2];
  // O_CLOEXEC keeps these ends out of children that other threads fork at the same moment. dup2 in
  // the child gives stdout and stderr copies without that flag. On failure the default result is
  // returned.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own session, so the child has no controlling terminal.
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Exit code 127 stands for both a failed chdir and a failed exec.
    if (chdir(where.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its write ends before anything else, even when fork failed, so that reads
  // see end of file once the child's copies close.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  bool killed = false;
  for (int open_pipes = 2; open_pipes > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The kill is sent only once. The loop then keeps reading until the killed child's pipes
    // close.
    if (!killed && left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Each poll waits at most 200 ms so the deadline keeps being checked; with 50 ms left, it
    // waits 50.
    const int wait_ms = killed ? 200 : static_cast<int>(std::min<long long>(left.count(), 200));
    if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Closed pipes are marked fd -1, which poll ignores. POLLHUP is included so that end of file
      // is read and counted.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      // A read interrupted by a signal (-1 with EINTR) is retried on the next round. End of file
      // or any other error closes that pipe.
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  // The pipes can close before the program ends. Until a kill, this polls with WNOHANG every 1 ms
  // until the deadline; after a kill, it blocks until the child is reaped.
  while (waitpid(pid, &status, killed ? 0 : WNOHANG) == 0) {  // pipes closed, program running
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Death by a signal, including the limit's SIGKILL, gives exit code -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult run_in_fresh_folder(const std::filesystem::path& program,
                              const std::vector<const SweepTable*>& tables, RunOptions options) {
  testing::TempFolder folder;
  const std::filesystem::path temp = folder / "tmp";
  const std::filesystem::path work = folder / "work";
  std::filesystem::create_directory(temp);
  std::filesystem::create_directory(work);
  for (const SweepTable* table : tables) table->write(work);
  // Temp files land in the run's own folder, so whatever is left there shows up in temp_left.
  options.env["TMPDIR"] = temp.string();
  RunResult result;
  result.temp_folder = temp.string();
  result.process = run_program(program, work, {"//NOALERT"}, options.env,
                               options.kill_after.value_or(kRunLimit));
  // Lists only the top level of work, keyed by file name.
  for (const auto& path : files_in(work)) {
    result.files[path.filename().string()] = testing::read_file(path);
  }
  for (const auto& path : files_in(temp)) result.temp_left.push_back(path.filename().string());
  // error.log is copied out and also stays in files.
  if (const auto log = result.files.find("error.log"); log != result.files.end()) {
    result.error_log = log->second;
  }
  if (options.inspect) options.inspect(work);
  return result;
}

void in_parallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0, so at least one thread always runs.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < cores; ++t) {
    threads.emplace_back([&] {
      // next++ is an atomic fetch-and-add, so each index in [0, count) goes to exactly one thread.
      // work must tolerate concurrent calls; a count of 0 starts the threads, which exit at once.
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
  // at() throws std::out_of_range when the run left no file by that name.
  EXPECT_EQ(clean.process.exit_code, 0) << clean.process.err << clean.error_log;
  for (const SweepTable* table : tables) {
    EXPECT_EQ(clean.files.at(table->dbf_name()), table->dbf_after()) << table->name();
    if (!table->memo_name().empty()) {
      EXPECT_EQ(clean.files.at(table->memo_name()), table->memo_after()) << table->name();
    }
  }
  // The probe writes this file at exit, so it exists only if the run got that far.
  return parse_trace(testing::read_file(trace_path));
}

}  // namespace quentar::faults

/*
 * These helpers support the process tests. run_process builds the argument and environment arrays,
 * forks, and in the child redirects its standard streams and runs the program in the given folder.
 * The parent drains the child's output and error pipes with poll until both close, sends SIGKILL
 * once the deadline has passed, and then collects the exit status. TempFolder creates a uniquely
 * named folder under the system temporary folder and removes it on destruction. read_file and
 * write_file copy whole files as raw bytes, and build_folder reads the build directory from the
 * environment.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// The child's environment starts as a copy of this process's own environment.
extern char** environ;

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quentar::testing {

ProcessResult run_process(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, int timeout_s) {
  // Everything the child needs is made before the fork: other threads of this process may hold
  // the allocator's locks at that moment, so the child only calls async-signal-safe functions.
  std::vector<std::string> argument_texts{program.string()};
  argument_texts.insert(argument_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argument_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> environment;
  // An entry without "=" is dropped. Because the map keeps only the last value per name, a name
  // that appears twice takes its later value.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto equals = entry.find('=');
    if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  // Values from env replace inherited variables that have the same name.
  for (const auto& [name, value] : env) environment[name] = value;
  std::vector<std::string> environment_texts;
  // The map orders variables by name, so the child receives them sorted.
  for (const auto& [name, value] : environment) environment_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : environment_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string folder_text = folder.string();

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of any other program this process runs. In the child, the
  // copies that dup2 places on descriptors 1 and 2 do not carry the flag, so the program still
  // inherits them.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setsid();  // no controlling terminal
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Exit code 127 reports a failed chdir or execve.
    if (chdir(folder_text.c_str()) != 0) _exit(127);
    // execve uses argv[0] as the path and does not search PATH, so program must name the file
    // itself.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must close its write ends. Otherwise read would never return 0 after the child
  // exits, and the loop would wait for the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  bool killed = false;
  while (open_pipes > 0) {
    // The 200 ms timeout lets the deadline be checked even when the child prints nothing. A poll
    // error ends collection early.
    if (poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll ignores. POLLHUP is included so that the final read
      // returns 0 and the pipe is closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
    // After the kill, the loop keeps running until both pipes report end of file, so output
    // written before the kill is still collected.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal, including the SIGKILL sent on timeout, gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempFolder::TempFolder() {
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name already exists, so the loop tries another random
  // name. Any other failure throws.
  for (;;) {
    path_ = base / ("quentar-test-" + std::to_string(seed()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Owner permissions are added first so remove_all can also enter and delete folders that a test
  // made unreadable. Errors from both calls are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened yields an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The file is truncated and rewritten with exactly the given bytes; failures are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path build_folder() {
  const char* folder = std::getenv("QUENTAR_BUILD_DIR");
  // The process tests cannot locate the built executables without this variable, so an unset
  // variable throws instead of returning an empty path.
  if (folder == nullptr) throw std::runtime_error("QUENTAR_BUILD_DIR is not set");
  return folder;
}

}  // namespace quentar::testing

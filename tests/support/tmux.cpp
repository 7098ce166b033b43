/*
 * TmuxTerminal drives a tmux server on its own socket so that each object gets a separate
 * terminal. The constructor starts a detached session of the requested size running a shell
 * script. The script saves stty settings, runs the command, publishes the exit code into a file,
 * saves the settings again and then sleeps so the pane stays readable. The other methods run tmux
 * commands through run_shell to read the pane and the cursor or to send keys, and they poll the
 * script's files in the folder. The destructor kills the whole server.
 */
#include "tests/support/tmux.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

namespace quentar::testing {
namespace {

// run_shell returns everything the command prints on standard output; the command's exit status is
// discarded by pclose.
std::string run_shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

// quoted wraps text in single quotes and turns each embedded quote into '\'' so the shell reads it
// literally. For example, it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

TmuxTerminal::TmuxTerminal(const std::filesystem::path& folder, const std::string& command,
                           int cols, int rows)
    : folder_(folder) {
  std::random_device seed;
  // The process id plus a random number keeps the socket separate from other tests and from the
  // user's own tmux server.
  socket_ = "quentar-test-" + std::to_string(getpid()) + "-" + std::to_string(seed());
  // command is inserted unquoted, so it runs as shell text. The exit code goes to a temporary file
  // and is renamed last, after stty -g is recorded a second time. When .exit_code appears, it and
  // .stty_after are therefore both complete. exec sleep keeps the pane alive so the final screen
  // can still be read.
  const std::string script = "cd " + quoted(folder.string()) + " && stty -g > .stty_before; " +
                             command + "; echo $? > .exit_code.tmp; stty -g > .stty_after; " +
                             "mv .exit_code.tmp .exit_code; exec sleep 600";
  // -f /dev/null skips any user configuration. The script is quoted twice: once for sh -c and once
  // for the shell that run_shell starts.
  tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
       " " + quoted("sh -c " + quoted(script)));
  // With the status line off, every row of the pane belongs to the program.
  tmux("set-option -g status off");
}

TmuxTerminal::~TmuxTerminal() { tmux("kill-server"); }

std::string TmuxTerminal::tmux(const std::string& args) const {
  // Errors from tmux are discarded, so a failed command shows up only as empty output.
  return run_shell("tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

// Trailing blanks are removed from each row so tests can compare against short literal strings.
std::vector<std::string> TmuxTerminal::screen() const {
  std::vector<std::string> rows;
  std::istringstream lines(tmux("capture-pane -p"));
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

// If the output cannot be parsed, the result stays at -1, -1.
std::pair<int, int> TmuxTerminal::cursor() const {
  std::istringstream in(tmux("display-message -p '#{cursor_y} #{cursor_x}'"));
  int row = -1, col = -1;
  in >> row >> col;
  return {row, col};
}

// The pane is captured every 50 ms. The search runs on the whole capture, including newlines, so
// text that wraps across two rows does not match.
bool TmuxTerminal::wait_for(const std::string& text, std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (tmux("capture-pane -p").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int TmuxTerminal::wait_exit(std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // .exit_code appears only through the script's mv, so its contents are complete before the
    // file can be seen.
    if (std::filesystem::exists(folder_ / ".exit_code")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return std::stoi(read_file(folder_ / ".exit_code"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// keys reaches the shell unquoted, so several keys separated by spaces become separate send-keys
// arguments.
void TmuxTerminal::send_keys(const std::string& keys) const { tmux("send-keys " + keys); }

std::string TmuxTerminal::settings_before() const { return read_file(folder_ / ".stty_before"); }
std::string TmuxTerminal::settings_after() const { return read_file(folder_ / ".stty_after"); }

}  // namespace quentar::testing

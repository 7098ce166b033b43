// A terminal for the process tests: a tmux session of a given size running one command, read
// with capture-pane and typed into with send-keys.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quentar::testing {

class TmuxTerminal {
 public:
  // Starts command (a shell command line) in folder on a cols × rows terminal. The shell records
  // its terminal settings before and after, and the command's exit code, in files of folder.
  TmuxTerminal(const std::filesystem::path& folder, const std::string& command, int cols = 80,
               int rows = 24);
  ~TmuxTerminal();
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  // The screen, one string per row (right-trimmed).
  std::vector<std::string> screen() const;
  // Cursor row and column.
  std::pair<int, int> cursor() const;
  // Waits until text shows on the screen; false after timeout.
  bool wait_for(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30)) const;
  // Waits until the command has ended; returns its exit code, or -1 after timeout.
  int wait_exit(std::chrono::seconds timeout = std::chrono::seconds(120)) const;
  // tmux send-keys arguments, such as "M-c", "Enter", "Left".
  void send_keys(const std::string& keys) const;
  // Terminal settings (stty -g) before the command started and after it ended.
  std::string settings_before() const;
  std::string settings_after() const;

 private:
  std::string tmux(const std::string& args) const;
  std::filesystem::path folder_;
  std::string socket_;
};

}  // namespace quentar::testing

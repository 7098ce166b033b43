// Runs a built program as a process, the way a user starts it, for the process tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quentar::testing {

struct ProcessResult {
  int exit_code = -1;    // -1 when it did not end normally (signal)
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs program in folder with args, without a controlling terminal (its own session), standard
// input from /dev/null, extra environment variables added. Waits at most timeout_s seconds, then
// kills it (exit_code -1).
ProcessResult run_process(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::vector<std::string>& args = {},
                          const std::map<std::string, std::string>& env = {}, int timeout_s = 120);

// A fresh empty folder under the system's temporary folder, removed when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The folder of the built executables (set by CMake for the process tests).
std::filesystem::path build_folder();

}  // namespace quentar::testing
